#include "velmora/boxwright/context_dockerfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "velmora/utils/error.hpp"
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
    std::optional<std::string> content;
    try {
      content = utils::read_all(file.get(), max_bytes, folder / name);  // it may have grown since
    } catch (const utils::OSError&) {
      return std::nullopt;
    }
    if (!content) return std::nullopt;
    return engine::ContextFile{name, std::move(*content)};
  }
  return std::nullopt;
}

}  // namespace velmora::boxwright
