#pragma once
// The Dockerfile that the engine reads from a build context folder, read bounded. Any thread may
// call it.

#include <cstddef>
#include <filesystem>
#include <optional>

#include "velmora/boxwright/engine/build_context.hpp"

namespace velmora::boxwright {

// The engine's Dockerfile of folder: "Dockerfile" at its top, or "dockerfile" when there is no
// "Dockerfile". Its name and text when it is a regular file of at most max_bytes; nothing when it
// is missing, larger, a symbolic link (the engine follows one inside the context), no regular
// file, or cannot be read.
std::optional<engine::ContextFile> read_context_dockerfile(const std::filesystem::path& folder,
                                                           std::size_t max_bytes);

}  // namespace velmora::boxwright
