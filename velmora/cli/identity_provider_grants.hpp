#pragma once
// The identity provider's token grants, as a front end asks them: the password grant of a login,
// which gives an access token for the local API's audience and a refresh token, and the refresh
// grant, which gives a new access token later. At "https://$VELMORA_IDP_DOMAIN/oauth/token",
// trusting the system's authorities and VELMORA_CA_FILE.

#include <cstdint>
#include <string>

namespace velmora::cli {

struct GrantedTokens {
  std::string access_token;
  std::string refresh_token;    // empty when the grant gave none
  std::int64_t expires_in = 0;  // seconds; zero when the grant did not say
};

// CommandFailure with the provider's reason when it refuses, or when it cannot be reached.
GrantedTokens password_grant(const std::string& user, const std::string& password);
GrantedTokens refresh_grant(const std::string& refresh_token);

}  // namespace velmora::cli
