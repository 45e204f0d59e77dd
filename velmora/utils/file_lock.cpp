/*
 * Opens the file and tries flock once without waiting; EWOULDBLOCK means another open file holds
 * the lock and yields taken false.
 */
#include "velmora/utils/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "velmora/utils/error.hpp"

namespace velmora::utils {

FileLock lock_file(const std::filesystem::path& path) {
  FileLock lock;
  lock.file.open(path, O_RDWR | O_CREAT | O_NOFOLLOW);
  if (::flock(lock.file.get(), LOCK_EX | LOCK_NB) == 0) {
    lock.taken = true;
  } else if (errno != EWOULDBLOCK) {
    throw OSError(errno, path);
  }
  return lock;
}

}  // namespace velmora::utils
