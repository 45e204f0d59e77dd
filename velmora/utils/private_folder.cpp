/*
 * Creates a 0700 directory, or vets an existing one: it must be a real directory owned by the
 * effective user, and its mode is then tightened to exactly 0700.
 */
#include "velmora/utils/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "velmora/utils/error.hpp"

namespace velmora::utils {

void make_private_folder(const std::filesystem::path& path, std::string_view what) {
  if (::mkdir(path.c_str(), 0700) == 0) return;
  if (errno != EEXIST) throw OSError(errno, path);
  struct stat info {};
  // lstat does not follow links, so a symlink at path fails S_ISDIR and is refused rather than
  // trusted.
  if (::lstat(path.c_str(), &info) != 0) throw OSError(errno, path);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    throw RuntimeError("'" + path.string() + "' is no folder of this user, so it cannot " +
                              "be " + std::string(what));
  // The mask keeps setuid, setgid and sticky bits in the comparison. For example, 0755 or 01700 is
  // chmodded to 0700.
  if ((info.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
    throw OSError(errno, path);
}

}  // namespace velmora::utils
