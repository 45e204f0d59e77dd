/*
 * Answers three routes by method and exact path, and 404 to anything else. Token requests carry a
 * JSON body whose client_id is checked before the grant type. A password grant stores the user and
 * audience under that user's refresh token in granted_, and later refresh grants of that token
 * mint new RS256 tokens. Refresh tokens from set_refresh_token answer a fixed access token
 * instead. Every minted token is passed to set_user so "/userinfo" answers for it. Each map is
 * guarded by mutex_, which is released before a token is minted.
 */
#include "testing/fakes/fake_identity_provider.hpp"

#include "testing/fakes/token_minter.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/text/json_parse.hpp"

namespace velmora::testing {
namespace {

using utils::Value;

// The content type defaults to "application/json" from Answer.
Answer json_answer(int status, const Value& body) { return {status, body.dump()}; }

Answer oauth_error(int status, const char* error, const char* description) {
  return json_answer(status, {{"error", error}, {"error_description", description}});
}

// The text of member key of a JSON object, or empty.
std::string text_member(const Value& object, const char* key) {
  // An array, a missing member or a non-string member gives empty, which then fails checks:
  // {"client_id": 7} gives "" and so a 401.
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// One worker thread: the HTTP library is built without ThreadSanitizer, which reports races between
// its workers when several serve at once; the provider's answers are small and quick, so serving
// them one after another costs the tests nothing.
FakeIdentityProvider::FakeIdentityProvider(const TlsFiles& tls)
    : server_(tls, [this](const RecordedRequest& request) { return route(request); }, {}, 1) {}

void FakeIdentityProvider::set_refresh_token(const std::string& refresh_token,
                                             const std::string& access_token) {
  std::lock_guard lock(mutex_);
  // A later call for the same refresh token replaces the access token.
  access_tokens_[refresh_token] = access_token;
}

void FakeIdentityProvider::set_user(const std::string& access_token, const std::string& name) {
  // The subject "velmora|<name>" matches the one TokenMinter::claims puts into minted tokens.
  set_userinfo_answer(access_token,
                      json_answer(200, {{"sub", "velmora|" + name}, {"name", name}}));
}

void FakeIdentityProvider::set_login(const std::string& name, const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  // Calling again for a user replaces that user's refresh token.
  logins_.insert_or_assign(name, refresh_token);
}

void FakeIdentityProvider::set_audience(const std::string& audience) {
  std::lock_guard lock(mutex_);
  audience_ = audience;
}

void FakeIdentityProvider::set_userinfo_answer(const std::string& access_token, Answer answer) {
  std::lock_guard lock(mutex_);
  userinfo_answers_.insert_or_assign(access_token, std::move(answer));
}

int FakeIdentityProvider::userinfo_calls(const std::string& access_token) const {
  std::lock_guard lock(mutex_);
  const auto found = userinfo_calls_.find(access_token);
  return found == userinfo_calls_.end() ? 0 : found->second;
}

Answer FakeIdentityProvider::route(const RecordedRequest& request) {
  if (request.method == "POST" && request.path == "/oauth/token") return token(request);
  if (request.method == "GET" && request.path == "/userinfo") return userinfo(request);
  if (request.method == "GET" && request.path == kKeySetPath) {
    // Built once per process, even with several providers, and under the process-wide test key
    // that every default TokenMinter signs with.
    static const Value key_set = {{"keys", {TokenMinter().jwk()}}};  // made at the first request
    return json_answer(200, key_set);
  }
  // Also answers a known path with the wrong method, such as GET "/oauth/token".
  return {404, "Not Found", "text/plain"};
}

Answer FakeIdentityProvider::token(const RecordedRequest& request) {
  Value grant;
  try {
    grant = utils::parse_json(request.body);
  } catch (const utils::ValueError&) {
    // Only text that fails to parse gets 400; valid JSON that is no object falls through to the
    // client_id check and gets 401.
    return oauth_error(400, "invalid_request", "The body is not JSON.");
  }
  // Checked before the grant type, so a wrong client gets 401 whatever grant it asks for.
  if (text_member(grant, "client_id") != kClientId)
    return oauth_error(401, "access_denied", "Unauthorized");
  const std::string grant_type = text_member(grant, "grant_type");
  if (grant_type == "refresh_token") return refresh_grant(grant);
  if (grant_type == "password") return password_grant(grant);
  return oauth_error(403, "unsupported_grant_type", "Grant type not allowed for the client.");
}

Answer FakeIdentityProvider::refresh_grant(const Value& grant) {
  std::unique_lock lock(mutex_);
  const std::string refresh_token = text_member(grant, "refresh_token");
  // granted_ is searched first, so a refresh token handed out by a password grant wins over the
  // same value set by set_refresh_token.
  if (const auto granted = granted_.find(refresh_token); granted != granted_.end()) {
    const auto [user, audience] = granted->second;
    // set_user takes mutex_ again, and std::mutex is not recursive, so the lock must be dropped
    // before that call; the key signing also runs unlocked.
    lock.unlock();
    const std::string access_token =
        TokenMinter().rs256(TokenMinter::claims(domain(), audience, user));
    set_user(access_token, user);
    return json_answer(200, {{"access_token", access_token},
                             {"scope", "openid profile offline_access"},
                             {"expires_in", 3600},
                             {"token_type", "Bearer"}});
  }
  const auto found = access_tokens_.find(refresh_token);
  if (found == access_tokens_.end())
    return oauth_error(403, "invalid_grant", "Unknown or invalid refresh token.");
  // Built while the lock is still held, so the access token is copied before another thread can
  // replace it.
  return json_answer(200, {{"access_token", found->second},
                           {"scope", "openid profile"},
                           {"expires_in", 86400},
                           {"token_type", "Bearer"}});
}

Answer FakeIdentityProvider::password_grant(const Value& grant) {
  const std::string user = text_member(grant, "username");
  std::string audience = text_member(grant, "audience");
  std::string refresh_token;
  {
    std::lock_guard lock(mutex_);
    const auto found = logins_.find(user);
    if (found == logins_.end())
      return oauth_error(403, "invalid_grant", "Wrong email or password.");
    refresh_token = found->second;
    // An audience named in the request wins; the default is read under the same lock as the login.
    if (audience.empty()) audience = audience_;
    // Overwrites an earlier grant, so a refresh uses the audience of the latest password grant.
    granted_.insert_or_assign(refresh_token, std::pair{user, audience});
  }
  const std::string access_token =
      TokenMinter().rs256(TokenMinter::claims(domain(), audience, user));
  set_user(access_token, user);
  return json_answer(200, {{"access_token", access_token},
                           {"refresh_token", refresh_token},
                           {"scope", "openid profile offline_access"},
                           {"expires_in", 3600},
                           {"token_type", "Bearer"}});
}

Answer FakeIdentityProvider::userinfo(const RecordedRequest& request) {
  const std::string token = request.bearer_token();
  std::lock_guard lock(mutex_);
  // Every request is counted, unknown tokens included; one with no bearer header is counted under
  // the empty token.
  ++userinfo_calls_[token];
  const auto found = userinfo_answers_.find(token);
  if (found == userinfo_answers_.end()) return {401, "Unauthorized", "text/plain"};
  return found->second;
}

}  // namespace velmora::testing
