/*
 * Starts fake_backend as a conversing child and reads its printed settings into the backend URL
 * and a node environment. sign_in uses those settings to get tokens from the identity provider's
 * password grant over HTTPS, and the destructor stops the process with SIGTERM.
 */
#include "testing/processes/fakes_process.hpp"

#include <signal.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "testing/eventually.hpp"
#include "testing/fakes/fake_identity_provider.hpp"
#include "testing/network/https_client.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/text/json_parse.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::testing {
namespace {

// Each user becomes --user <user> refresh-<user>, so ada gives --user ada refresh-ada.
std::vector<std::string> arguments(const std::vector<std::string>& users,
                                   const std::filesystem::path& record_folder) {
  std::vector<std::string> args;
  for (const std::string& user : users) args.insert(args.end(), {"--user", user, "refresh-" + user});
  if (!record_folder.empty()) args.insert(args.end(), {"--record", record_folder.string()});
  return args;
}

// The value of a shell word in single quotes, as fake_backend writes it ('\'' for a quote).
std::string shell_unquoted(std::string_view word) {
  // A quote toggles the flag, and a backslash outside quotes takes the next character as it is:
  // 'it'\''s' gives it's.
  std::string value;
  bool quoted = false;
  for (std::size_t at = 0; at < word.size(); ++at) {
    if (word[at] == '\'') {
      quoted = !quoted;
    } else if (word[at] == '\\' && !quoted && at + 1 < word.size()) {
      value += word[++at];
    } else {
      value += word[at];
    }
  }
  return value;
}

}  // namespace

FakesProcess::FakesProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& users,
                           const std::filesystem::path& folder,
                           const std::filesystem::path& record_folder)
    : process_(program, arguments(users, record_folder), folder, {{"TMPDIR", folder.string()}},
               true) {
  // The settings, then a line for each user, the last one's last.
  const std::string last_line = users.empty() ? "" : "(user " + users.back() + ")";
  // With no users fake_backend still knows its default user, and an empty last_line matches that
  // user's refresh token line.
  std::string printed;
  for (;;) {
    // A null line, from no output within kUnderLoad or the output ending, throws with everything
    // printed so far and its standard error.
    const std::optional<std::string> line = process_.read_line(kUnderLoad);
    if (!line)
      throw utils::RuntimeError("the fake backend did not start: " + printed +
                                process_.standard_error());
    printed += *line + "\n";
    constexpr std::string_view kBackend = "# backend ", kExport = "export ";
    if (line->starts_with(kBackend)) backend_url_ = line->substr(kBackend.size());
    // An export line gives the name between export and = and the unquoted value: export
    // VELMORA_CA_FILE='/tmp/x/cert.pem' stores /tmp/x/cert.pem.
    if (const auto equals = line->find('='); line->starts_with(kExport))
      node_environment_[line->substr(kExport.size(), equals - kExport.size())] =
          shell_unquoted(std::string_view(*line).substr(equals + 1));
    if (line->ends_with(last_line) && line->starts_with("# refresh token ")) break;
  }
  // Keeps loopback requests away from any proxy, in both spellings of the variable.
  node_environment_["no_proxy"] = node_environment_["NO_PROXY"] = "127.0.0.1,localhost";
}

FakesProcess::~FakesProcess() {
  // SIGTERM ends the fake's sigwait so that main returns and its folder is removed; a process that
  // has already ended needs no signal.
  if (!process_.running()) return;
  process_.send_signal(SIGTERM);
  process_.wait_for_exit();
}

FrontEndTokens FakesProcess::sign_in(const std::string& user, const std::string& audience) const {
  const std::string& domain = node_environment_.at("VELMORA_IDP_DOMAIN");
  const std::size_t colon = domain.rfind(':');
  const auto provider = https_client(domain.substr(0, colon), std::stoi(domain.substr(colon + 1)),
                                     node_environment_.at("VELMORA_CA_FILE"));
  utils::Value grant{{"grant_type", "password"},
                     {"client_id", FakeIdentityProvider::kClientId},
                     {"username", user},
                     {"password", "anything"}};
  if (!audience.empty()) grant["audience"] = audience;
  const httplib::Result result = provider->Post("/oauth/token", grant.dump(), "application/json");
  if (!result || result->status != 200)
    throw utils::RuntimeError("the identity provider gave no tokens for " + user);
  const utils::Value tokens = utils::parse_json(result->body);
  return {tokens.at("access_token").get<std::string>(),
          tokens.at("refresh_token").get<std::string>()};
}

}  // namespace velmora::testing
