// velmora login: the user signs in at the identity provider and logs the node in with the tokens,
// which the client keeps for the later commands.
#include <chrono>
#include <iostream>
#include <memory>

#include "velmora/cli/command_failure.hpp"
#include "velmora/cli/commands/commands.hpp"
#include "velmora/cli/identity_provider_grants.hpp"
#include "velmora/cli/output.hpp"
#include "velmora/cli/password_input.hpp"

namespace velmora::cli {
namespace {

// password_file stays empty when the option is absent, and read_password then asks for the
// password.
struct LoginOptions {
  std::string user;
  std::optional<std::filesystem::path> password_file;
};

// Matched exactly against the node's message to tell a node already logged in from any other
// refusal.
constexpr std::string_view kAlreadyAuthenticated = "User is already authenticated";

int log_in(Session& session, const LoginOptions& options) {
  const LocalApi& api = session.api();  // a node to log in first, before the password is asked
  const std::string password = read_password(options.user, options.password_file);
  const GrantedTokens granted = password_grant(options.user, password);
  // Without a refresh token nothing could be kept for later commands, so the login stops before
  // the node is contacted.
  if (granted.refresh_token.empty())
    throw CommandFailure("the identity provider gave no refresh token for " + options.user);

  // The access token from the grant authorizes this call, since no login is kept yet.
  const ApiAnswer answer = api.call("POST", "/authenticate",
                                    utils::Value{{"refresh_token", granted.refresh_token}}.dump(),
                                    granted.access_token);
  // A node logged in already is this user's when it answers the user's token.
  const bool already = !answer.succeeded() && answer.message() == kAlreadyAuthenticated;
  if (already) {
    const ApiAnswer own = api.call("GET", "/getMyUUID", std::nullopt, granted.access_token);
    // A 403 to the user's own token means the node belongs to someone else; other failures are
    // thrown by checked.
    if (own.status == 403)
      throw CommandFailure("velmorad at " + api.node().url + " is logged in for another user");
    checked(own);
  } else {
    checked(answer);
  }

  // Seconds since the epoch, so the kept expiry is absolute: now 1000 and expires_in 300 keep
  // 1300; an expires_in of 0 or less keeps 0.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Reached only after the node accepted the login or confirmed it is this user's, so a refused
  // login keeps nothing.
  session.keep({options.user, granted.refresh_token, granted.access_token,
                granted.expires_in > 0 ? now + granted.expires_in : 0});
  if (session.json()) {
    print_json({{"user", options.user}, {"url", api.node().url}, {"already_logged_in", already}});
  } else {
    std::cout << (already ? "velmorad at " + api.node().url + " was logged in as " + options.user +
                                " already"
                          : "Logged velmorad at " + api.node().url + " in as " + options.user)
              << "; the login is kept in " << (session.folder() / kTokenFile).string() << '\n';
  }
  return 0;
}

}  // namespace

void add_login_command(CLI::App& app, Commands& commands) {
  auto options = std::make_shared<LoginOptions>();
  CLI::App* login = app.add_subcommand(
      "login",
      "Sign in at the identity provider (VELMORA_IDP_DOMAIN, trusting VELMORA_CA_FILE) and log "
      "the node in; the login is kept in velmora-cli.token in the node's folder (mode 0600)");
  login->add_option("--user", options->user, "The user's name at the identity provider")
      ->required();
  login->add_option("--password-file", options->password_file,
                    "A file whose first line is the password; without it the password is asked "
                    "on the terminal, or read from standard input when that is no terminal");
  commands.push_back({login, [options](Session& session) { return log_in(session, *options); }});
}

}  // namespace velmora::cli
