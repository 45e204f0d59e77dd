/*
 * Opens and closes an owned descriptor, moves it between owners, and writes or reads a descriptor
 * to the end, retrying calls a signal interrupted.
 */
#include "velmora/utils/file_descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "velmora/utils/error.hpp"

namespace velmora::utils {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// Closes what this held before taking the other's descriptor; the self check keeps a self-move
// from closing the descriptor it then keeps.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileDescriptor::open(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) throw OSError(errno, path);
  // The old descriptor goes only once the new one is open, so a failed open leaves the object
  // unchanged.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void FileDescriptor::close(const std::filesystem::path& path) {
  const int fd = fd_;
  // Cleared first, so the destructor never closes it again, even when this close fails.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) throw OSError(errno, path);
}

void write_all(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, path);
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::optional<std::string> read_all(int fd, std::size_t max_bytes,
                                    const std::filesystem::path& path) {
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw OSError(errno, path);
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
    // Checked after each append: with max_bytes 10, a first read of 8192 bytes already returns
    // nothing.
    if (content.size() > max_bytes) return std::nullopt;
  }
}

}  // namespace velmora::utils
