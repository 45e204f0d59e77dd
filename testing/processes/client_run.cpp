/*
 * Runs the client once in its own numbered folder, feeding input over a pipe and collecting its
 * answer lines, or reading its standard output file when no input is given.
 */
#include "testing/processes/client_run.hpp"

#include <atomic>

#include "testing/processes/child_process.hpp"

namespace velmora::testing {

ClientRun run_client(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& runs_folder,
                     const std::map<std::string, std::string>& environment,
                     const std::optional<std::string>& input, std::chrono::milliseconds within) {
  // Counts calls in this process, naming folders run-1, run-2 and on.
  static std::atomic<int> runs{0};
  const std::filesystem::path folder = runs_folder / ("run-" + std::to_string(++runs));
  std::filesystem::create_directories(folder);
  ChildProcess client(program, args, folder, environment, input.has_value());
  ClientRun run;
  if (input) {
    client.write_line(*input);
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (const auto line = client.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
               deadline - std::chrono::steady_clock::now())))
      run.out += *line + "\n";
  }
  // The wait gets a full within of its own after reading; a child still running then gives -1, and
  // the ChildProcess destructor kills it.
  run.status = client.wait_for_exit(within).value_or(-1);
  if (!input) run.out = client.standard_output();
  run.err = client.standard_error();
  return run;
}

}  // namespace velmora::testing
