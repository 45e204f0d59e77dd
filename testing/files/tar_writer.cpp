/*
 * TarWriter streams entries through a libarchive writer in restricted pax format, whose write
 * callback appends every block to written_. Each public adder goes through add, which builds the
 * header, lets a callback set the fields of that entry's kind and writes any data. bytes() closes
 * the archive once, adding the end marker; after that, any further entry throws. Every entry is
 * owned by uid and gid 1234.
 */
#include "testing/files/tar_writer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <algorithm>

#include "velmora/utils/error.hpp"

namespace velmora::testing {
namespace {

std::string error_text(archive* tar) {
  const char* text = archive_error_string(tar);
  return text ? text : "no reason given";
}

// The write callback libarchive calls with written_ as client data. Answering the full size tells
// libarchive every byte was taken.
la_ssize_t append(archive*, void* written, const void* data, size_t size) {
  static_cast<std::string*>(written)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

TarWriter::TarWriter() : tar_(archive_write_new()) {
  archive_write_set_format_pax_restricted(tar_);
  // Stops libarchive from padding the last block up to a full record, so the output ends right
  // after the end marker.
  archive_write_set_bytes_in_last_block(tar_, 1);
  // Passing written_ and append makes the archive write into memory. No open or close callbacks
  // are needed.
  if (archive_write_open(tar_, &written_, nullptr, append, nullptr) != ARCHIVE_OK)
    throw utils::RuntimeError(error_text(tar_));
}

// Frees the writer whether or not bytes() closed it.
TarWriter::~TarWriter() { archive_write_free(tar_); }

TarWriter& TarWriter::file(const std::string& name, const std::string& content, mode_t mode,
                           time_t mtime) {
  return add(
      name, AE_IFREG, mode,
      [&](archive_entry* entry) {
        archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
        // An mtime of 0 leaves the entry's time unset.
        if (mtime) archive_entry_set_mtime(entry, mtime, 0);
      },
      content);
}

TarWriter& TarWriter::sparse(const std::string& name, std::int64_t size, std::int64_t offset,
                             const std::string& content) {
  // The header declares size bytes with one data region of content's length at offset. No content
  // goes to add, so no data is written yet.
  add(name, AE_IFREG, 0644, [&](archive_entry* entry) {
    archive_entry_set_size(entry, size);
    archive_entry_sparse_add_entry(entry, offset, static_cast<la_int64_t>(content.size()));
  });
  // The writer takes the whole file and passes over its holes, which it never reads.
  static const std::string hole(std::size_t{1} << 20, '\0');
  // Feeds offset zero bytes in pieces of at most 1 MiB. For an offset of 2.5 MiB, the pieces are 1
  // MiB, 1 MiB and 0.5 MiB; then content follows.
  for (std::int64_t left = offset; left > 0;) {
    const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(left, hole.size()));
    if (archive_write_data(tar_, hole.data(), piece) != static_cast<la_ssize_t>(piece))
      throw utils::RuntimeError("cannot archive " + name + ": " + error_text(tar_));
    left -= static_cast<std::int64_t>(piece);
  }
  if (archive_write_data(tar_, content.data(), content.size()) !=
      static_cast<la_ssize_t>(content.size()))
    throw utils::RuntimeError("cannot archive " + name + ": " + error_text(tar_));
  return *this;
}

TarWriter& TarWriter::folder(const std::string& name, mode_t mode) {
  return add(name, AE_IFDIR, mode, [](archive_entry*) {});
}

TarWriter& TarWriter::symlink(const std::string& name, const std::string& target) {
  return add(name, AE_IFLNK, 0777,
             [&](archive_entry* entry) { archive_entry_set_symlink(entry, target.c_str()); });
}

// A hard link is typed as a regular file with its target set. No data goes with it.
TarWriter& TarWriter::hardlink(const std::string& name, const std::string& target) {
  return add(name, AE_IFREG, 0644,
             [&](archive_entry* entry) { archive_entry_set_hardlink(entry, target.c_str()); });
}

TarWriter& TarWriter::special(const std::string& name, unsigned type) {
  return add(name, type, 0666,
             [](archive_entry* entry) { archive_entry_set_rdev(entry, makedev(1, 3)); });
}

std::string TarWriter::bytes() {
  // closed_ makes the close happen only once, so a second bytes() answers the same archive.
  if (!closed_ && archive_write_close(tar_) != ARCHIVE_OK)
    throw utils::RuntimeError(error_text(tar_));
  closed_ = true;
  return written_;
}

TarWriter& TarWriter::add(const std::string& name, unsigned type, mode_t mode,
                          const std::function<void(archive_entry*)>& details,
                          const std::string& content) {
  // Once bytes() has run, the end marker is written, and a new entry would land after it.
  if (closed_) throw utils::RuntimeError("the archive is closed");
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, name.c_str());
  archive_entry_set_filetype(entry, type);
  archive_entry_set_perm(entry, mode);
  archive_entry_set_uid(entry, 1234);  // an owner that is not the node's
  archive_entry_set_gid(entry, 1234);
  // details sets the kind's own fields, such as size, link target or rdev, before the header is
  // written, because the header carries them.
  details(entry);
  // Data is written only when content is not empty. The entry is freed before any throw, so it is
  // released on both paths.
  const bool written =
      archive_write_header(tar_, entry) == ARCHIVE_OK &&
      (content.empty() || archive_write_data(tar_, content.data(), content.size()) ==
                              static_cast<la_ssize_t>(content.size()));
  archive_entry_free(entry);
  if (!written) throw utils::RuntimeError("cannot archive " + name + ": " + error_text(tar_));
  return *this;
}

}  // namespace velmora::testing
