#pragma once
// The client's commands: each adds itself to the command line, with what it runs once the command
// line named it. A command prints its result on standard output (a JSON document with --json)
// and answers the exit status: 0 on success, 1 when the node refused or the work failed; a
// failure of its requests throws CommandFailure.

#include <CLI/CLI.hpp>

#include <functional>
#include <vector>

#include "velmora/cli/session.hpp"

namespace velmora::cli {

struct Command {
  CLI::App* app;  // the command's own part of the command line
  std::function<int(Session&)> run;
};
using Commands = std::vector<Command>;

void add_login_command(CLI::App& app, Commands& commands);
// "start" with no job (the node brought up) and with one (a job control); stop, pause, unpause.
void add_job_control_commands(CLI::App& app, Commands& commands);
void add_device_commands(CLI::App& app, Commands& commands);
void add_friend_commands(CLI::App& app, Commands& commands);
void add_send_command(CLI::App& app, Commands& commands);
void add_history_commands(CLI::App& app, Commands& commands);
void add_api_command(CLI::App& app, Commands& commands);

}  // namespace velmora::cli
