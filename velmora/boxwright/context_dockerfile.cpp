#include "velmora/boxwright/context_dockerfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "velmora/utils/file_descriptor.hpp"

namespace velmora::boxwright {

std::optional<engine::ContextFile> read_context_dockerfile(const std::filesystem::path& folder,
                                                           std::size_t max_bytes) {
  for (const char* name : {"Dockerfile", "dockerfile"}) {
    const utils::FileDescriptor file(
        ::open((folder / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.is_open()) {
      if (errno == ENOENT) continue;
      return std::nullopt;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > max_bytes)
      return std::nullopt;
    // Read to its end, one byte past the bound at most: the file may have grown since.
    std::string content(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
      if (got == content.size()) {
        if (content.size() > max_bytes) return std::nullopt;
        content.resize(std::min(content.size() * 2, max_bytes + 1));
      }
      const ssize_t n = ::read(file.get(), content.data() + got, content.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    content.resize(got);
    return engine::ContextFile{name, std::move(content)};
  }
  return std::nullopt;
}

}  // namespace velmora::boxwright
