#include "velmora/utils/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/files/scoped_folder.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::utils {
namespace {

namespace fs = std::filesystem;

// The lock belongs to one open file at a time, also within one process, and goes with it.
TEST(FileLock, IsHeldByOneOpenFileUntilItCloses) {
  const testing::ScopedFolder folder("velmora-file-lock-");
  const fs::path path = folder.path() / "held.lock";
  FileLock first = lock_file(path);
  EXPECT_TRUE(first.taken);
  struct stat made {};
  ASSERT_EQ(::stat(path.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 0777, 0600u);

  const FileLock second = lock_file(path);
  EXPECT_FALSE(second.taken);
  EXPECT_TRUE(second.file.is_open());  // the holder can be read through it

  first.file.close(path);
  EXPECT_TRUE(lock_file(path).taken);
}

TEST(FileLock, ALinkAtThePathIsRefused) {
  const testing::ScopedFolder folder("velmora-file-lock-");
  const fs::path target = folder.path() / "target";
  fs::create_symlink(target, folder.path() / "link.lock");
  EXPECT_THROW(lock_file(folder.path() / "link.lock"), OSError);
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace velmora::utils
