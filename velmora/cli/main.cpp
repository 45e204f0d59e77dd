/*
 * Entry point of the command-line client. It builds the CLI11 app with the global options, and
 * each add_* call registers its subcommands into commands. It then parses the command line, finds
 * the parsed leaf command, and runs it with a Session built from the parsed options. A parse error
 * exits with 2, or 0 when CLI11's exit gives 0, as for a help request. An exception thrown by the
 * command exits with 1; otherwise the command's own status is returned.
 */
#include "velmora/cli/main.hpp"

#include <signal.h>

#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>

#include "velmora/cli/command_failure.hpp"
#include "velmora/cli/commands/commands.hpp"
#include "velmora/cli/output.hpp"
#include "velmora/cli/session.hpp"

namespace velmora::cli {
namespace {

constexpr const char* kDescription =
    "velmora: the command-line client of a Velmora node. It drives the velmorad that serves "
    "from the node's folder, through its local API (velmorad.url and velmorad.crt there). A "
    "first run: velmora login --user NAME, then velmora start.";

// The command the command line named: the deepest one parsed.
const Command* named_command(const Commands& commands) {
  // A parsed group command that has subcommands is skipped, so the leaf beneath it is chosen. The
  // first match in registration order wins.
  for (const Command& command : commands)
    if (command.app->parsed() && command.app->get_subcommands().empty()) return &command;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a reader that goes away is an error of that write
  CLI::App app(kDescription, "velmora");
  GlobalOptions options;
  app.add_option("--folder", options.folder,
                 "The node's working folder, where velmorad serves from (default: "
                 "VELMORA_FOLDER, else the current folder)");
  app.add_flag("--json", options.json, "Print one JSON document instead of text for people");
  app.require_subcommand(1);
  // fallthrough lets `velmora start --json` reach the top-level --json.
  app.fallthrough();  // the options above also after a command's name
  Commands commands;
  add_login_command(app, commands);
  add_job_control_commands(app, commands);
  add_device_commands(app, commands);
  add_friend_commands(app, commands);
  add_send_command(app, commands);
  add_history_commands(app, commands);
  add_api_command(app, commands);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error, std::cout, std::cerr);
    // Any nonzero status from CLI11's exit is mapped to 2, the documented status for a command
    // line the client does not take.
    return status == 0 ? 0 : 2;
  }
  const Command* command = named_command(commands);
  if (!command) return 2;  // require_subcommand leaves none unnamed
  // Built only after parse, so options already holds the parsed --folder and --json.
  Session session(options);
  try {
    return command->run(session);
  } catch (const std::exception& failure) {
    // The failure text can carry the node's or provider's words, so it is escaped before it
    // reaches the terminal.
    std::cerr << "velmora: " << shown(failure.what()) << '\n';
    return 1;
  }
}

}  // namespace velmora::cli
