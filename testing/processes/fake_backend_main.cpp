// The fake backend and identity provider in a process of their own, for trying nodes by hand and
// for tests of several node processes (-h or --help prints the usage, kUsage below):
//   fake_backend [refresh-token [access-token [user]]]
//   fake_backend [--user <name> <refresh-token>]... [--record <folder>] [--env]
// The first form knows one user; the second knows each user named (access token "access-<name>"),
// and keeps the backend's record in the folder (FakeBackend::record_to;
// testing/fakes/backend_record.hpp reads it). A front end logs a user in with the identity
// provider's password grant (FakeIdentityProvider::set_login), which answers an access token for
// the audience VELMORA_API_AUDIENCE and the user's refresh token, whose refresh grant then answers
// such access tokens in place of the fixed one. Either form prints shell lines
// that a node's shell takes pasted whole: "export" lines of where they serve, the audience and the
// certificate to trust (VELMORA_CA_FILE), between comments of the backend URL and the refresh
// tokens; then it serves until it is interrupted or terminated. With --env it prints only a shell
// line that exports those three variables and sets FAKES_PID, and serves on in the background (a
// session of its own), so that eval "$(fake_backend --env)" sets a shell up and kill $FAKES_PID
// ends the fakes.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "testing/fakes/fake_backend.hpp"
#include "testing/fakes/fake_identity_provider.hpp"
#include "testing/files/scoped_folder.hpp"
#include "testing/network/tls_certificate.hpp"

namespace {

struct User {
  std::string name;
  std::string refresh_token;
  std::string access_token;
};

struct CommandLine {
  std::vector<User> users;
  std::string record_folder;  // none when empty
  bool env = false;
};

constexpr const char* kUsage = R"usage(Usage: fake_backend [--env] [refresh-token [access-token [user]]]
       fake_backend [--env] [--user <name> <refresh-token>]... [--record <folder>]
Serves a fake backend and identity provider on 127.0.0.1, for trying nodes by hand, until it is
interrupted (Ctrl-C) or terminated.

  refresh-token access-token user
                      the one user it knows (by default: refresh, access, ada)
  --user <name> <refresh-token>
                      a user it knows, with the access token access-<name> (after a password
                      grant, signed ones for its audience); repeat it for more
  --record <folder>   keep every request and package the backend takes in <folder>
  --env               print only a shell line that exports VELMORA_IDP_DOMAIN,
                      VELMORA_API_AUDIENCE and VELMORA_CA_FILE and sets FAKES_PID, and serve on
                      in the background: eval "$(fake_backend --env)", later kill $FAKES_PID
  -h, --help          print this

Without --env it prints shell lines to paste whole into a node's shell: the backend's URL as a
comment, the three export lines, and the users' refresh tokens as comments.
)usage";

// Ends the process with status 2: why, then the usage, on standard error.
[[noreturn]] void refuse(const std::string& why) {
  std::cerr << "fake_backend: " << why << "\n" << kUsage;
  std::exit(2);
}

// The command line in either form. Prints the usage and exits with status 0 for -h or --help,
// and exits with status 2 for a malformed one.
CommandLine read_command_line(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      std::exit(0);
    }
  }
  const auto env = std::find(args.begin(), args.end(), "--env");
  CommandLine line;
  line.env = env != args.end();
  if (line.env) args.erase(env);
  if (args.empty() || !args[0].starts_with("-")) {
    if (args.size() > 3) refuse("unexpected argument " + args[3]);
    for (const std::string& arg : args)
      if (arg.starts_with("-")) refuse("unknown option " + arg);
    line.users = {{args.size() > 2 ? args[2] : "ada", args.size() > 0 ? args[0] : "refresh",
                   args.size() > 1 ? args[1] : "access"}};
    return line;
  }
  for (std::size_t i = 0; i < args.size();) {
    if (args[i] == "--user") {
      if (i + 2 >= args.size()) refuse("--user needs a name and a refresh token");
      line.users.push_back({args[i + 1], args[i + 2], "access-" + args[i + 1]});
      i += 3;
    } else if (args[i] == "--record") {
      if (i + 1 >= args.size()) refuse("--record needs a folder");
      line.record_folder = args[i + 1];
      i += 2;
    } else {
      refuse((args[i].starts_with("-") ? "unknown option " : "unexpected argument ") + args[i]);
    }
  }
  return line;
}

// With --env: the process goes on as a child in a session of its own, whose standard output is
// a pipe that this parent copies to its own until the child closes it; the parent then ends.
// Before any thread exists.
void serve_in_background() {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) std::exit(1);
  const pid_t child = ::fork();
  if (child < 0) std::exit(1);
  if (child == 0) {
    ::setsid();
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    return;
  }
  ::close(pipe_ends[1]);
  char buffer[4096];
  bool printed = false;
  for (ssize_t size; (size = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0; printed = true)
    std::fwrite(buffer, 1, static_cast<std::size_t>(size), stdout);
  std::exit(printed ? 0 : 1);
}

using Variables = std::vector<std::pair<std::string, std::string>>;

// name='value', quoted so that a shell takes the value as it is.
std::string shell_assignment(const std::string& name, const std::string& value) {
  std::string quoted;
  for (char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return name + "='" + quoted + "'";
}

// The shell line of --env.
std::string export_line(const Variables& variables) {
  std::string line = "export";
  for (const auto& [name, value] : variables)
    line.append(" ").append(shell_assignment(name, value));
  return line + "; FAKES_PID=" + std::to_string(::getpid()) + "\n";
}

// What the fakes print without --env: shell lines, to be pasted into a node's shell whole.
std::string pasted_lines(const std::string& backend_url, const Variables& variables,
                         const std::vector<User>& users) {
  std::string lines = "# backend " + backend_url + "\n";
  for (const auto& [name, value] : variables)
    lines.append("export ").append(shell_assignment(name, value)).append("\n");
  for (const User& user : users)
    lines += "# refresh token " + user.refresh_token + " (user " + user.name + ")\n";
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora::testing;
  const CommandLine command_line = read_command_line(argc, argv);
  if (command_line.env) serve_in_background();

  // The servers' threads inherit the blocked signals; only sigwait takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const ScopedFolder folder("velmora-fake-backend-");
  const TlsFiles tls = make_self_signed_certificate(folder.path(), "fakes", TlsKey::ec_p256);
  FakeIdentityProvider identity_provider(tls);
  FakeBackend backend(tls);
  if (!command_line.record_folder.empty()) backend.record_to(command_line.record_folder);
  for (const User& user : command_line.users) {
    identity_provider.set_refresh_token(user.refresh_token, user.access_token);
    identity_provider.set_user(user.access_token, user.name);
    identity_provider.set_login(user.name, user.refresh_token);
    backend.set_refresh_token(user.refresh_token, user.access_token);
  }
  // The audience a node checks by default is also its default backend: this one.
  identity_provider.set_audience(backend.url());

  const Variables variables = {{"VELMORA_IDP_DOMAIN", identity_provider.domain()},
                               {"VELMORA_API_AUDIENCE", backend.url()},
                               {"VELMORA_CA_FILE", tls.cert.string()}};
  if (command_line.env) {
    std::cout << export_line(variables) << std::flush;
    // The caller's command substitution ends when the pipe is closed.
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(nowhere, STDOUT_FILENO);
    ::close(nowhere);
  } else {
    std::cout << pasted_lines(backend.url(), variables, command_line.users) << std::flush;
  }
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  return 0;
}
