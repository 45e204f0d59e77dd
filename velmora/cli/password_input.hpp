#pragma once
// The password of a login: from a file, else asked on the terminal without echo, else read from
// standard input when that is no terminal.

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::cli {

// The first line of password_file when given (its line break left out); else, when standard
// input is a terminal, a line typed there after a prompt on standard error naming user, not
// echoed; else the first line of standard input. CommandFailure when there is none.
std::string read_password(const std::string& user,
                          const std::optional<std::filesystem::path>& password_file);

}  // namespace velmora::cli
