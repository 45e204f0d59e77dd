/*
 * Gets OAuth tokens from the identity provider's token endpoint and turns the reply into
 * GrantedTokens or a CommandFailure. password_grant and refresh_grant each build a JSON grant and
 * a refusal prefix, then pass both to grant_tokens. grant_tokens sends the POST and fails
 * differently for three cases: a provider that cannot be reached, a non-2xx refusal, and a 2xx
 * answer with no access token. refusal_of reads the provider's error JSON only in the refusal
 * case.
 */
#include "velmora/cli/identity_provider_grants.hpp"

#include <chrono>
#include <exception>

#include "velmora/cli/command_failure.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/http/http_status.hpp"
#include "velmora/utils/http/identity_provider_site.hpp"
#include "velmora/utils/text/json_parse.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::cli {
namespace {

// The longest a grant may take before the exchange gives up and the provider counts as giving no
// answer.
constexpr std::chrono::seconds kGrantTimeout{60};
// Caps the held answer at 1 MiB (1 << 20 bytes), far above the size of a token reply.
constexpr std::size_t kMaxGrantAnswer = std::size_t{1} << 20;

// The provider's reason for a refusal: its "error_description" and "error", else the status.
std::string refusal_of(const utils::HttpResponse& response) {
  try {
    const utils::Value answer = utils::parse_json(response.body);
    const std::string description = answer.value("error_description", "");
    const std::string error = answer.value("error", "");
    // Example: description "Wrong email or password." and error "invalid_grant" give "Wrong email
    // or password. (invalid_grant)"; with no error the description stands alone.
    if (!description.empty()) return description + (error.empty() ? "" : " (" + error + ")");
    if (!error.empty()) return error;
  } catch (const std::exception&) {
    // not the provider's JSON: the status says it
  }
  // Reached when the body is not JSON, or is JSON without either member; for a 403 this gives
  // "HTTP 403 " followed by reason_phrase's text for 403.
  return "HTTP " + std::to_string(response.status) + " " +
         std::string(utils::reason_phrase(response.status));
}

// grant posted to the provider's token endpoint; what says refused prefixes a refusal.
GrantedTokens grant_tokens(const utils::Value& grant, const std::string& refused) {
  // Declared outside the try so the no-token failure further down can still name the URL.
  std::string url;
  utils::HttpResponse response;
  try {
    url = utils::identity_provider_url() + "/oauth/token";
    utils::HttpRequest request{.method = "POST",
                               .url = url,
                               .headers = {{"Content-Type", "application/json"}},
                               .body = grant.dump()};
    request.timeout = kGrantTimeout;
    response = utils::http_exchange(std::move(request), kMaxGrantAnswer);
  } catch (const std::exception& error) {
    throw CommandFailure("the identity provider (VELMORA_IDP_DOMAIN " +
                         utils::identity_provider_domain() + ") gave no answer: " + error.what());
  }
  // Only 2xx counts as granted; a 302 or 401 (status / 100 of 3 or 4) becomes a refusal, worded
  // from the body when the provider explains.
  if (response.status / 100 != 2) throw CommandFailure(refused + refusal_of(response));
  try {
    const utils::Value answer = utils::parse_json(response.body);
    GrantedTokens tokens{answer.at("access_token").get<std::string>(),
                         answer.value("refresh_token", ""), 0};
    // Only an integer expires_in is taken; a string or fractional value leaves 0, which Session
    // treats as an unknown expiry.
    if (const auto found = answer.find("expires_in");
        found != answer.end() && found->is_number_integer())
      tokens.expires_in = found->get<std::int64_t>();
    return tokens;
  } catch (const std::exception& error) {
    throw CommandFailure("the identity provider's answer at " + url + " holds no token: " +
                         error.what());
  }
}

}  // namespace

GrantedTokens password_grant(const std::string& user, const std::string& password) {
  return grant_tokens({{"grant_type", "password"},
                       {"client_id", utils::kClientId},
                       {"username", user},
                       {"password", password},
                       {"audience", utils::api_audience()},
                       {"scope", "openid profile offline_access"}},
                      "the identity provider refused the login of " + user + ": ");
}

GrantedTokens refresh_grant(const std::string& refresh_token) {
  // The refresh grant sends no audience or scope; it carries only the kept refresh token and the
  // client id.
  return grant_tokens({{"grant_type", "refresh_token"},
                       {"client_id", utils::kClientId},
                       {"refresh_token", refresh_token}},
                      "the identity provider refused the kept login (log in again): ");
}

}  // namespace velmora::cli
