/*
 * Drives one client run. The node's API and the kept tokens are each looked up once and cached.
 * call uses the kept access token, or first gets a new one through the refresh grant, and retries
 * once on a 401. get and post then check the answer. Every renewal is written to the token file
 * through keep before the new token is used, so the next run starts from it.
 */
#include "velmora/cli/session.hpp"

#include <chrono>

#include "velmora/cli/command_failure.hpp"
#include "velmora/cli/identity_provider_grants.hpp"

namespace velmora::cli {
namespace {

// An access token this close to its expiry is renewed first: a request may take that long.
constexpr std::int64_t kExpiryMarginSeconds = 60;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

const LocalApi& Session::api() {
  // find_node runs only when a command first needs the API, so commands that never reach the node
  // need no velmorad.url.
  if (!api_) api_.emplace(find_node(folder()));
  return *api_;
}

bool Session::logged_in() {
  // A missing file leaves tokens_ empty, so the file is read again on the next ask.
  if (!tokens_) tokens_ = read_tokens(folder());
  return tokens_.has_value();
}

const Tokens& Session::tokens() {
  if (!logged_in())
    throw CommandFailure("nobody is logged in on the node in " + folder().string() +
                         ": velmora login --user NAME first");
  return *tokens_;
}

void Session::keep(Tokens tokens) {
  // The file is written before the cache changes, so a failed write throws with the cached tokens
  // left as they were.
  write_tokens(folder(), tokens);
  tokens_ = std::move(tokens);
}

const std::string& Session::refreshed_access_token() {
  Tokens renewed = tokens();
  const GrantedTokens granted = refresh_grant(renewed.refresh_token);
  renewed.access_token = granted.access_token;
  // Example: now 1000 and expires_in 3600 give 4600. No expires_in gives 0, which the next call
  // takes as expired, so that call refreshes again.
  renewed.expires_at = granted.expires_in > 0 ? now_seconds() + granted.expires_in : 0;
  // A grant that gives no new refresh token keeps the old one.
  if (!granted.refresh_token.empty()) renewed.refresh_token = granted.refresh_token;
  keep(std::move(renewed));
  // Refers to the cached copy, which stays valid until the next keep replaces it.
  return tokens_->access_token;
}

ApiAnswer Session::call(const std::string& method, const std::string& path,
                        const std::optional<std::string>& body) {
  const LocalApi& local_api = api();
  // tokens() throws before any request when no login is kept. Example: expires_at 4600 at now 4550
  // gives 4550 + 60 ≥ 4600, so a refresh comes first.
  const bool kept_is_valid = tokens().expires_at > now_seconds() + kExpiryMarginSeconds;
  const std::string token = kept_is_valid ? tokens().access_token : refreshed_access_token();
  ApiAnswer answer = local_api.call(method, path, body, token);
  // The retry happens only when the kept token was used; a 401 to a freshly refreshed token is
  // returned as it is, so there is at most one retry.
  if (answer.status == 401 && kept_is_valid)
    answer = local_api.call(method, path, body, refreshed_access_token());
  return answer;
}

utils::Value Session::get(const std::string& path) { return checked(call("GET", path)); }

utils::Value Session::post(const std::string& path, const utils::Value& body) {
  return checked(call("POST", path, body.dump()));
}

}  // namespace velmora::cli
