/*
 * Starts velmorad on a free port in a folder of its own and learns that port by reading its
 * standard error for the serving line. The constructor polls the log until the line appears or the
 * process ends, so port() is always known once construction succeeds. client() pairs that port
 * with the certificate velmorad writes into its folder, and the destructor interrupts a process
 * that still runs.
 */
#include "testing/processes/velmorad_process.hpp"

#include <signal.h>

#include <chrono>

#include "testing/eventually.hpp"
#include "testing/network/https_client.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// The line velmorad writes once it listens, before the port.
constexpr std::string_view kServing = "velmorad: serving the local API on https://localhost:";

// The port of the serving line in log; 0 while there is none.
int serving_port(const std::string& log) {
  const std::size_t at = log.find(kServing);
  if (at == std::string::npos) return 0;
  const std::size_t digits = at + kServing.size();
  const std::size_t end = log.find('/', digits);
  // The slash is what proves every digit has been written, so a half-written port is never read.
  if (end == std::string::npos) return 0;  // the line is still being written
  return std::stoi(log.substr(digits, end - digits));
}

}  // namespace

VelmoradProcess::VelmoradProcess(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const std::filesystem::path& folder,
                                 const std::filesystem::path& temp_dir,
                                 const std::map<std::string, std::string>& extra_environment)
    : folder_(folder) {
  // With port 0 the system picks the port, which is why it can only be learned from the log.
  std::vector<std::string> all_args{"--port", "0"};
  all_args.insert(all_args.end(), args.begin(), args.end());
  process_ = start_with_temp_dir(program, all_args, folder, temp_dir, extra_environment);
  // The wait ends early when the process has exited, so a velmorad that fails at start is not
  // waited on.
  const bool serving = eventually(
      [&] { return (port_ = serving_port(log())) != 0 || !process_->running(); });
  // A finished wait with port 0 means the process ended before it said where it serves.
  if (!serving || port_ == 0)
    throw utils::RuntimeError("velmorad in " + folder.string() + " did not start: " + log());
}

VelmoradProcess::~VelmoradProcess() {
  if (!process_->running()) return;
  process_->send_signal(SIGINT);
  process_->wait_for_exit();
}

std::unique_ptr<httplib::SSLClient> VelmoradProcess::client() const {
  return https_client("localhost", port_, certificate());
}

}  // namespace velmora::testing
