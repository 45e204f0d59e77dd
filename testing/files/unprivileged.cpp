/*
 * Hands a folder tree to uid and gid 65534 and drops the process to them, each only when running
 * as root. Otherwise hand_to_nobody does nothing and become_nobody answers true.
 */
#include "testing/files/unprivileged.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmora::testing {
namespace {

constexpr uid_t kNobody = 65534;

void chown_nobody(const std::filesystem::path& path) {
  if (::chown(path.c_str(), kNobody, kNobody) != 0)
    throw std::filesystem::filesystem_error("chown", path,
                                            std::error_code(errno, std::generic_category()));
}

}  // namespace

void hand_to_nobody(const std::filesystem::path& folder) {
  if (::getuid() != 0) return;
  // Everything below folder changes owner first, then folder itself. ::chown follows symbolic
  // links, so a link's target changes owner, not the link.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    chown_nobody(entry.path());
  chown_nobody(folder);
}

bool become_nobody() {
  // setgid must come before setuid: once the uid is no longer root, changing the group is refused.
  return ::getuid() != 0 || (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
}

}  // namespace velmora::testing
