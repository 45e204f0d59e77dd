#pragma once
// Where the client finds the node it drives: the node's working folder, where velmorad writes
// the URL it serves on ("velmorad.url") and the certificate of its local API ("velmorad.crt"),
// and where the client keeps its token file.

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::cli {

struct NodeAddress {
  std::filesystem::path folder;       // absolute
  std::string url;                    // "https://localhost:5000/"
  std::filesystem::path certificate;  // what the API's answers are verified against
};

// The node's working folder: folder when given, else the environment variable VELMORA_FOLDER when
// set and not empty, else the current folder; made absolute.
std::filesystem::path node_folder(const std::optional<std::filesystem::path>& folder);

// The node serving from folder, as velmorad.url names it. CommandFailure, saying what to do, when
// no velmorad serves from there (no such file) or the file holds no https URL.
NodeAddress find_node(const std::filesystem::path& folder);

}  // namespace velmora::cli
