#pragma once
// Where the identity provider is, the client this software is there, and the audience the local
// API's access tokens name: read from the environment, the one reading for velmorad and for its
// command-line client. Safe from any thread.

#include <string>
#include <string_view>

namespace velmora::utils {

// The application's client identifier at the identity provider.
inline constexpr std::string_view kClientId = "Qm7TzR2wXk9LpV4sNd8HbJ3fYc6GtA1e";

// The identity provider's domain when VELMORA_IDP_DOMAIN is unset or empty.
inline constexpr std::string_view kDefaultIdentityProviderDomain = "login.velmora.net";

// The audience when VELMORA_API_AUDIENCE is unset or empty.
inline constexpr std::string_view kDefaultApiAudience = "https://api.velmora.net";

// The identity provider's domain, which may carry a port ("127.0.0.1:8443"): the environment
// variable VELMORA_IDP_DOMAIN when it is set and not empty, read at the first call, else
// kDefaultIdentityProviderDomain. Not checked here: see check_domain.
const std::string& identity_provider_domain();

// Throws ValueError unless domain is a host name or address with an optional port: anything else
// could change what the URLs built from it point at.
void check_domain(std::string_view domain);

// "https://" followed by identity_provider_domain(), once check_domain accepts it: the base of
// "/oauth/token" and "/userinfo".
std::string identity_provider_url();

// The audience access tokens of the local API name: VELMORA_API_AUDIENCE when it is set and not
// empty, else kDefaultApiAudience.
std::string api_audience();

}  // namespace velmora::utils
