#pragma once
// What a tar archive in memory holds, for tests that check an archive the code made or got.

#include <map>
#include <string>
#include <string_view>

namespace velmora::testing {

// Every entry's name and data (empty for folders and links), up to the first damaged entry.
std::map<std::string, std::string> tar_files(std::string_view tar);

}  // namespace velmora::testing
