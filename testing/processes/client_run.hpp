#pragma once
// The command-line client `velmora` run as a user runs it, once a command: its exit status and
// what it wrote. One thread uses it.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/eventually.hpp"

namespace velmora::testing {

struct ClientRun {
  int status = -1;  // -N for signal N; -1 when it did not end in time (it is killed then)
  std::string out;
  std::string err;
};

// Runs the client program with args in a fresh folder under runs_folder (made when missing), its
// environment this process's plus environment, with input and a line break on its standard input
// when given (none: /dev/null), and waits for it up to within.
ClientRun run_client(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& runs_folder,
                     const std::map<std::string, std::string>& environment = {},
                     const std::optional<std::string>& input = std::nullopt,
                     std::chrono::milliseconds within = kUnderLoad);

}  // namespace velmora::testing
