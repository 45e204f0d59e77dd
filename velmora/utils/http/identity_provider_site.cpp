/*
 * Reads where the identity provider is and which API audience to name from the environment,
 * falling back to the header's defaults. identity_provider_domain reads its variable once and
 * caches it for the process, while api_audience reads its variable on every call.
 * identity_provider_url checks the cached domain through check_domain, which relies on
 * is_host_and_port, before it builds the base URL, so a bad VELMORA_IDP_DOMAIN throws on every
 * call rather than yielding a URL.
 */
#include "velmora/utils/http/identity_provider_site.hpp"

#include <cstdlib>

#include "velmora/utils/error.hpp"

namespace velmora::utils {
namespace {

// Letters, digits, '-' and '.' only, so '/', '@', '?', '#' and the like can never slip into a URL
// built from the domain.
bool is_host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.';
}

// A host name or IPv4 address, or an IPv6 address in brackets, then optionally ":" and a port.
bool is_host_and_port(std::string_view domain) {
  std::string_view host = domain;
  std::string_view port;
  // A bracketed IPv6 literal. Its inside is checked here with ':' allowed, and "[]" (close == 1)
  // is refused.
  if (domain.starts_with('[')) {
    const std::size_t close = domain.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : domain.substr(1, close - 1))
      if (!is_host_character(c) && c != ':') return false;
    // A non-empty placeholder stands in for the checked address, so the shared host check below
    // passes it.
    host = "ipv6";
    if (close + 1 < domain.size()) {
      if (domain[close + 1] != ':') return false;
      port = domain.substr(close + 2);
      if (port.empty()) return false;
    }
  } else if (const std::size_t colon = domain.find(':'); colon != std::string_view::npos) {
    host = domain.substr(0, colon);
    port = domain.substr(colon + 1);
    if (port.empty()) return false;
  }
  // The port may have at most five digits. Its value is not compared against 65535.
  if (host.empty() || port.size() > 5) return false;
  for (char c : host)
    if (!is_host_character(c)) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

const std::string& identity_provider_domain() {
  // The static is initialised once, thread-safely, on the first call, so later changes to the
  // environment are not seen.
  static const std::string domain = [] {
    const char* set = std::getenv("VELMORA_IDP_DOMAIN");
    return set && *set ? std::string(set) : std::string(kDefaultIdentityProviderDomain);
  }();
  return domain;
}

void check_domain(std::string_view domain) {
  if (!is_host_and_port(domain))
    throw ValueError("the identity provider's domain must be a host with an optional port, "
                     "not '" + std::string(domain) + "'");
}

std::string identity_provider_url() {
  check_domain(identity_provider_domain());
  return "https://" + identity_provider_domain();
}

std::string api_audience() {
  // Unlike the domain, this is read again on every call.
  const char* set = std::getenv("VELMORA_API_AUDIENCE");
  return set && *set ? std::string(set) : std::string(kDefaultApiAudience);
}

}  // namespace velmora::utils
