/*
 * Measures file-system space through statvfs and meters writes against it. free_bytes and
 * writable_bytes give the space usable now, file_system_bytes and most_writable_bytes the size an
 * unprivileged writer could ever fill, each less a reserve and floored at zero.
 * WriteAllowance::take charges bytes against a fixed limit and the measured room, measuring again
 * only when the room runs short or kRecheckBytes more have been taken.
 */
#include "velmora/utils/disk_space.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

#include "velmora/utils/error.hpp"

namespace velmora::utils {
namespace {

// 64 MiB, so a long run of small takes measures the disk once per 64 MiB.
constexpr std::uint64_t kRecheckBytes = std::uint64_t{64} << 20;

struct statvfs file_system_of(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) throw OSError(errno, path);
  return info;
}

}  // namespace

std::uint64_t free_bytes(const std::filesystem::path& path) {
  const struct statvfs info = file_system_of(path);
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::uint64_t file_system_bytes(const std::filesystem::path& path) {
  const struct statvfs info = file_system_of(path);
  // Blocks free to the privileged alone are never free to the node.
  const std::uint64_t privileged = info.f_bfree > info.f_bavail ? info.f_bfree - info.f_bavail : 0;
  const std::uint64_t blocks = info.f_blocks;
  return (blocks - std::min(privileged, blocks)) * info.f_frsize;
}

std::uint64_t most_writable_bytes(const std::filesystem::path& path, std::uint64_t reserve) {
  const std::uint64_t size = file_system_bytes(path);
  return size > reserve ? size - reserve : 0;
}

std::uint64_t writable_bytes(const std::filesystem::path& path, std::uint64_t reserve) {
  const std::uint64_t free = free_bytes(path);
  return free > reserve ? free - reserve : 0;
}

bool WriteAllowance::take(std::uint64_t bytes) {
  if (bytes > most_ - taken_) return false;
  const std::uint64_t after = taken_ + bytes;
  if (after > room_ || after >= next_check_) {
    // Room counts from what is already taken: with 100 MiB taken and 500 MiB writable, room_
    // becomes 600 MiB.
    room_ = taken_ + writable_bytes(folder_, reserve_);
    next_check_ = after + kRecheckBytes;
    if (after > room_) return false;
  }
  taken_ = after;
  return true;
}

}  // namespace velmora::utils
