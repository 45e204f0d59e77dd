// velmora send FOLDER --to DEVICE [--wait [--timeout SECS]]: a job folder sent to a friend's
// device; its id printed, and with --wait its statuses until it ends.
#include <iostream>
#include <memory>
#include <set>

#include "velmora/cli/command_failure.hpp"
#include "velmora/cli/commands/commands.hpp"
#include "velmora/cli/commands/launch_watch.hpp"
#include "velmora/cli/output.hpp"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;

struct SendOptions {
  fs::path folder;
  std::string device;
  bool wait = false;
  std::optional<std::int64_t> timeout_seconds;
};

// The folder as velmorad reads it: absolute, for velmorad works in a folder of its own.
std::string absolute_folder(const fs::path& folder) {
  fs::path path = fs::absolute(folder).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();  // "job/" names "job"
  return path.string();
}

std::set<std::string> job_ids(const utils::Value& history) {
  std::set<std::string> ids;
  for (const utils::Value& record : history.at("job_dict")) ids.insert(record.value("id", ""));
  return ids;
}

// The launch the send added to the history: the last record of that folder and device that was
// not there before. The node does not answer the new job's id: its history holds it.
utils::Value sent_launch(const utils::Value& history, const std::set<std::string>& before,
                         const std::string& folder, const std::string& device) {
  utils::Value found;
  for (const utils::Value& record : history.at("job_dict"))
    if (!before.contains(record.value("id", "")) && record.value("path", "") == folder &&
        record.value("receiver", "") == device)
      found = record;
  if (found.is_null())
    throw CommandFailure("the job was sent, but the job history does not list it");
  return found;
}

int send(Session& session, const SendOptions& options) {
  const std::string folder = absolute_folder(options.folder);
  const std::set<std::string> before = job_ids(session.get("/getMyJobHistory"));
  session.post("/sendDockerizedApp", {{"dir", folder}, {"uuid", options.device}});
  const utils::Value launch =
      sent_launch(session.get("/getMyJobHistory"), before, folder, options.device);
  const std::string job_id = launch.at("id").get<std::string>();
  if (!options.wait) {
    if (session.json()) print_json(launch);
    else std::cout << job_id << '\n';
    return 0;
  }
  if (!session.json()) std::cout << job_id << '\n';
  std::optional<std::chrono::seconds> timeout;
  if (options.timeout_seconds) timeout = std::chrono::seconds(*options.timeout_seconds);
  return watch_launch(session, job_id, timeout);
}

}  // namespace

void add_send_command(CLI::App& app, Commands& commands) {
  auto options = std::make_shared<SendOptions>();
  CLI::App* send_command = app.add_subcommand(
      "send",
      "Send a job folder (holding a Dockerfile) to a friend's device to run; print the job's id");
  send_command->add_option("FOLDER", options->folder, "The job folder")->required();
  send_command->add_option("--to", options->device, "The id of the device to run it")
      ->required();
  CLI::Option* wait = send_command->add_flag(
      "--wait", options->wait,
      "Print each status as it comes, then where the results were filed; exit 0 only when the "
      "job ended \"Complete\" (with exit status 0, once reported)");
  send_command
      ->add_option("--timeout", options->timeout_seconds,
                   "Give up waiting after SECS seconds, with exit status 1 (default: no limit)")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 40))
      ->needs(wait);
  commands.push_back(
      {send_command, [options](Session& session) { return send(session, *options); }});
}

}  // namespace velmora::cli
