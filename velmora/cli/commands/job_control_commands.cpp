// velmora start (the node brought up, or a job started again), stop, pause, unpause: the node's
// polls, and the controls of a job, on the device that runs it or, with --landing, on this one.
#include <iostream>
#include <memory>

#include "velmora/cli/commands/commands.hpp"
#include "velmora/cli/output.hpp"

namespace velmora::cli {
namespace {

struct ControlOptions {
  std::string job_id;  // empty for "start" alone: the node is brought up
  bool landing = false;
};

constexpr std::string_view kUnauthenticated = "User unauthenticated";

// What a front end does after every start of velmorad: the node registered with the backend and
// its polls started; logged in again first with the kept login when velmorad has started anew.
int bring_up(Session& session) {
  ApiAnswer registered = session.call("POST", "/register");
  if (!registered.succeeded() && registered.message() == kUnauthenticated) {
    session.post("/authenticate", {{"refresh_token", session.tokens().refresh_token}});
    registered = session.call("POST", "/register");
  }
  checked(registered);
  const utils::Value started = session.post("/startThreads");
  if (session.json()) {
    print_json({{"register", registered.json}, {"startThreads", started}});
  } else {
    std::cout << "velmorad at " << session.api().node().url
              << " is registered with the backend and its polls run\n";
  }
  return 0;
}

// The control word ("stop", ...) of the job: sent to the device that runs it, or on --landing
// applied to the container here.
int control(Session& session, const std::string& word, const ControlOptions& options) {
  const std::string route = "/" + word + (options.landing ? "Landing" : "Launch");
  const utils::Value answer = session.post(route, {{"job_id", options.job_id}});
  if (session.json()) {
    print_json(answer);
  } else if (options.landing) {
    std::cout << "Job " << shown(options.job_id) << ": " << word
              << " applied to its container here\n";
  } else {
    std::cout << "Job " << shown(options.job_id) << ": " << word
              << " sent to the device that runs it\n";
  }
  return 0;
}

// The command of word: a job's id and --landing, the id optional for "start".
void add_control(CLI::App& app, Commands& commands, const std::string& word,
                 const std::string& description) {
  auto options = std::make_shared<ControlOptions>();
  CLI::App* command = app.add_subcommand(word, description);
  CLI::Option* job = command->add_option("JOB", options->job_id, "The job's id");
  if (word != "start") job->required();
  command
      ->add_flag("--landing", options->landing,
                 "The job runs on this node (a friend sent it): act on its container here")
      ->needs(job);
  commands.push_back({command, [options, word](Session& session) {
                        if (options->job_id.empty()) return bring_up(session);
                        return control(session, word, *options);
                      }});
}

}  // namespace

void add_job_control_commands(CLI::App& app, Commands& commands) {
  add_control(app, commands, "start",
              "Without JOB: register the node with the backend and start its polls (after every "
              "start of velmorad). With JOB: start the job's container again");
  add_control(app, commands, "stop", "Stop the job");
  add_control(app, commands, "pause", "Pause the job's container");
  add_control(app, commands, "unpause", "Let the job's paused container go on");
}

}  // namespace velmora::cli
