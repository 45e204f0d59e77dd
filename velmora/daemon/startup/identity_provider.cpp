/*
 * Builds the identity provider settings from the backend client's own readers, and says for
 * messages whether the domain came from VELMORA_IDP_DOMAIN or the built-in default.
 */
#include "velmora/daemon/startup/identity_provider.hpp"

#include <cstdlib>

#include "velmora/utils/http/identity_provider_site.hpp"

namespace velmora::daemon {

IdentityProvider identity_provider_from_environment() {
  return {utils::identity_provider_domain(), utils::api_audience()};
}

std::string domain_origin(const IdentityProvider& provider) {
  const char* set = std::getenv("VELMORA_IDP_DOMAIN");
  // An empty variable counts as unset, so the message names the default instead.
  if (set && *set) return "VELMORA_IDP_DOMAIN=" + std::string(set);
  return provider.domain + " (the default: VELMORA_IDP_DOMAIN is not set)";
}

}  // namespace velmora::daemon
