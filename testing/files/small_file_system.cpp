/*
 * Mounts a tmpfs limited to bytes on a ScopedFolder's fresh path and records whether the mount
 * worked. The destructor detaches the mount before the folder itself is removed.
 */
#include "testing/files/small_file_system.hpp"

#include <sys/mount.h>

#include <string>

namespace velmora::testing {

SmallFileSystem::SmallFileSystem(std::uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  // A failed mount leaves mounted_ false rather than throwing.
  mounted_ = ::mount("tmpfs", path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH unmounts at once even while files on it are still open.
  if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
}

}  // namespace velmora::testing
