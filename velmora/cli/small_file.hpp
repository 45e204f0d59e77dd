#pragma once
// Reading the small files the client takes in (the node's URL file, the token file, a password
// file) without holding more than a bound.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::cli {

// The content of the regular file at path, or null when nothing has that name. CommandFailure,
// naming the file, when it is no regular file, holds more than max_bytes or cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t max_bytes = 64 * 1024);

}  // namespace velmora::cli
