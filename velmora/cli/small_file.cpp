/*
 * Reads a bounded file, keeping "no such file" (null) apart from every other problem, which
 * becomes a CommandFailure naming the path.
 */
#include "velmora/cli/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "velmora/cli/command_failure.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/file_descriptor.hpp"

namespace velmora::cli {

std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes) {
  std::optional<std::string> content;
  try {
    // Non-blocking, so that a FIFO cannot hold the open.
    utils::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.is_open()) {
      // Only a missing file gives null; permission and other open errors are reported through
      // OSError below.
      if (errno == ENOENT) return std::nullopt;
      throw utils::OSError(errno, path);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) throw utils::OSError(errno, path);
    // Directories, FIFOs and devices are refused before anything is read.
    if (!S_ISREG(info.st_mode)) throw CommandFailure(path.string() + " is no regular file");
    // read_all gives no content when the file holds more than max_bytes; that case is reported
    // just below.
    content = utils::read_all(file.get(), max_bytes, path);
  } catch (const utils::Error& error) {
    throw CommandFailure("cannot read " + path.string() + ": " + error.what());
  }
  // Example: with the default bound of 65536, a 70000-byte file gives "… holds more than 65536
  // bytes".
  if (!content)
    throw CommandFailure(path.string() + " holds more than " + std::to_string(max_bytes) +
                         " bytes");
  return content;
}

}  // namespace velmora::cli
