/*
 * Tests write_build_context, which packs a folder into a tar file for an image build, by reading
 * the archive back with libarchive and checking each member's name, kind, content and owner.
 * read_tar is the shared reader. expect_access_denied runs the archiving in a forked child under
 * an unprivileged user, so that a mode-000 entry really cannot be read. The cases cover an
 * ordinary tree holding a symlink and a FIFO, a path that is not a folder, and an unreadable
 * folder or file deep inside the tree.
 */
#include "velmora/boxwright/engine/build_context.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "testing/files/file_tree.hpp"
#include "testing/files/scoped_folder.hpp"
#include "testing/files/unprivileged.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::boxwright::engine {
namespace {

// One archive member as read back: its libarchive file type (such as AE_IFREG, AE_IFDIR or
// AE_IFLNK), its data, and its owner's uid.
struct Entry {
  int type;
  std::string content;  // file data, or a link's target
  la_int64_t uid;
};

// Collects every member into a map keyed by path, so iterating the result gives sorted names,
// which the name list below relies on. A failed open is only an EXPECT failure: the loop then
// finds no header and the map comes back empty.
std::map<std::string, Entry> read_tar(const std::filesystem::path& file) {
  std::map<std::string, Entry> entries;
  archive* tar = archive_read_new();
  archive_read_support_format_tar(tar);
  EXPECT_EQ(archive_read_open_filename(tar, file.c_str(), 10240), ARCHIVE_OK);
  archive_entry* entry;
  while (archive_read_next_header(tar, &entry) == ARCHIVE_OK) {
    Entry e{static_cast<int>(archive_entry_filetype(entry)), "", archive_entry_uid(entry)};
    // For a symlink, the stored target becomes the content that is compared later.
    if (e.type == AE_IFLNK) e.content = archive_entry_symlink(entry);
    char buffer[4096];
    // Reads 4096 bytes at a time until archive_read_data returns 0 at the member's end, or a
    // negative error; the 100000-byte file arrives in 25 pieces.
    for (la_ssize_t n; (n = archive_read_data(tar, buffer, sizeof buffer)) > 0;)
      e.content.append(buffer, static_cast<std::size_t>(n));
    entries[archive_entry_pathname(entry)] = e;
  }
  archive_read_free(tar);
  return entries;
}

TEST(BuildContext, ArchivesTheFolderUnderRelativeNames) {
  const testing::ScopedFolder folder;
  const testing::ScopedFolder outside;
  const auto& root = folder.path();
  std::ofstream(root / "Dockerfile") << "FROM scratch\n";
  std::filesystem::create_directories(root / "data" / "deep");
  std::ofstream(root / "data" / "deep" / "x.txt") << std::string(100000, 'x');
  std::ofstream(outside.path() / "secret") << "secret";
  std::filesystem::create_symlink(outside.path() / "secret", root / "link");
  // The FIFO is made only to show that it is left out: it is absent from the expected names.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

  const auto tar = outside.path() / "context.tar";
  write_build_context(root / "", tar);  // a trailing separator changes nothing
  const auto entries = read_tar(tar);

  std::vector<std::string> names;
  for (const auto& [name, entry] : entries) names.push_back(name);
  // Names are relative to root, folders carry a trailing slash, and the FIFO is missing; std::map
  // order makes this list sorted.
  EXPECT_EQ(names, (std::vector<std::string>{"Dockerfile", "data/", "data/deep/", "data/deep/x.txt",
                                             "link"}));
  EXPECT_EQ(entries.at("Dockerfile").content, "FROM scratch\n");
  EXPECT_EQ(entries.at("data/deep/x.txt").content, std::string(100000, 'x'));
  EXPECT_EQ(entries.at("data/").type, AE_IFDIR);
  EXPECT_EQ(entries.at("link").type, AE_IFLNK);  // kept as a link, never followed
  // The stored target is the absolute path outside the folder, exactly as given to create_symlink.
  EXPECT_EQ(entries.at("link").content, (outside.path() / "secret").string());
  // Every member is recorded as owned by uid 0, whichever user ran the test.
  for (const auto& [name, entry] : entries) EXPECT_EQ(entry.uid, 0) << name;
}

TEST(BuildContext, RefusesWhatIsNoFolder) {
  const testing::ScopedFolder folder;
  std::ofstream(folder.path() / "file") << "x";
  const auto tar = folder.path() / "context.tar";
  // A regular file must fail with ENOTDIR and a missing path with ENOENT, and each error must name
  // the path exactly as it was passed.
  for (const auto& [path, error_number] :
       {std::pair{folder.path() / "file", ENOTDIR}, {folder.path() / "missing", ENOENT}}) {
    try {
      write_build_context(path, tar);
      ADD_FAILURE() << "no error for " << path;
    } catch (const utils::OSError& e) {
      EXPECT_EQ(e.error_number(), error_number);
      EXPECT_EQ(e.path(), path);
    }
  }
}

// Archives root in a child process and exits 0 when that fails with EACCES naming unreadable.
// Run as root, the child drops to the unprivileged "nobody", for whom mode 000 means what it says.
void expect_access_denied(const std::filesystem::path& root,
                          const std::filesystem::path& unreadable) {
  // The whole scratch folder, the parent of root, is handed over so that the child can write
  // context.tar beside root.
  testing::hand_to_nobody(root.parent_path());
  ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
  // EXPECT_EXIT forks, and the child's exit code carries the outcome: 9 if it cannot drop
  // privileges, 0 for EACCES on the expected path, 1 for any other OSError, 2 for another
  // exception, 3 if nothing throws. Its stderr must also contain "Permission denied".
  EXPECT_EXIT(
      {
        if (!testing::become_nobody()) std::_Exit(9);
        try {
          write_build_context(root, root.parent_path() / "context.tar");
        } catch (const utils::OSError& e) {
          std::fprintf(stderr, "%s\n", e.what());
          std::_Exit(e.error_number() == EACCES && e.path() == unreadable ? 0 : 1);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "%s\n", e.what());
          std::_Exit(2);
        }
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "Permission denied");
  ::chmod(unreadable.c_str(), 0700);
}

TEST(BuildContext, WhatCannotBeReadInsideIsAnOSErrorNamingIt) {
  // Both an unreadable folder and an unreadable file two levels down must surface as an OSError
  // that names that very entry.
  for (const bool folder_locked : {true, false}) {
    const testing::ScopedFolder folder;
    const auto root = folder.path() / "job";
    std::filesystem::create_directories(root / "data" / "inner");
    std::ofstream(root / "Dockerfile") << "FROM scratch\n";
    std::ofstream(root / "data" / "inner" / "secret") << "x";
    expect_access_denied(root, folder_locked ? root / "data" / "inner"
                                             : root / "data" / "inner" / "secret");
  }
}

}  // namespace
}  // namespace velmora::boxwright::engine
