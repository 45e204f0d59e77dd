/*
 * Finds the node to drive. node_folder picks the working folder from --folder, VELMORA_FOLDER or
 * the current folder. find_node reads velmorad.url in that folder and pairs the URL with
 * velmorad.crt beside it.
 */
#include "velmora/cli/node_address.hpp"

#include <cstdlib>

#include "velmora/cli/command_failure.hpp"
#include "velmora/cli/small_file.hpp"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;

// velmorad writes one short line there.
constexpr std::size_t kMaxUrlFile = 4096;

}  // namespace

fs::path node_folder(const std::optional<fs::path>& folder) {
  // Example: "a/../b" relative to /home/u becomes /home/u/b; lexically_normal works on the text
  // only and does not resolve symlinks.
  if (folder) return fs::absolute(*folder).lexically_normal();
  const char* set = std::getenv("VELMORA_FOLDER");
  // An empty VELMORA_FOLDER counts as unset and falls through to the current folder.
  if (set && *set) return fs::absolute(set).lexically_normal();
  return fs::current_path();
}

NodeAddress find_node(const fs::path& folder) {
  const fs::path url_file = folder / "velmorad.url";
  const std::optional<std::string> text = read_small_file(url_file, kMaxUrlFile);
  if (!text)
    throw CommandFailure("no velmorad serves from " + folder.string() +
                         " (it writes velmorad.url there while it serves): start velmorad in that "
                         "folder, or name the node's folder with --folder or VELMORA_FOLDER");
  const std::string url = text->substr(0, text->find('\n'));
  // Only the scheme prefix is checked here; the rest of the URL is left for the request to accept
  // or reject.
  if (!url.starts_with("https://"))
    throw CommandFailure(url_file.string() + " names no https URL");
  return {folder, url, folder / "velmorad.crt"};
}

}  // namespace velmora::cli
