/*
 * Maps each entry under folder, by its path relative to folder, to a file's bytes or to a marker
 * for a link, a folder or anything else. file_content reads a file whole in binary mode and throws
 * when it cannot be opened.
 */
#include "testing/files/file_tree.hpp"

#include <fstream>
#include <iterator>

#include "velmora/utils/error.hpp"

namespace velmora::testing {

std::map<std::string, std::string> file_tree(const std::filesystem::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    // Links are tested first because is_directory and is_regular_file follow them; a link to a
    // folder is listed, not entered.
    if (entry.is_symlink()) {
      tree[name] = "<link to " + std::filesystem::read_symlink(entry.path()).string() + ">";
    } else if (entry.is_directory()) {
      tree[name] = "<folder>";
    } else if (entry.is_regular_file()) {
      tree[name] = file_content(entry.path());
    } else {
      tree[name] = "<other>";
    }
  }
  return tree;
}

std::string file_content(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw utils::RuntimeError("cannot read " + file.string());
  // An empty file gives an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace velmora::testing
