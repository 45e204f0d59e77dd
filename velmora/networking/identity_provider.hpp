#pragma once
// The identity provider as the backend client asks it: the user's name it gives for an access
// token. Where the provider is: utils/http/identity_provider_site.hpp. Safe from any thread.

#include <string>
#include <string_view>

namespace velmora::networking {

// The user's name for access_token: the member "name" of the answer of "/userinfo" at
// identity_provider (a base URL such as utils::identity_provider_url()), within a minute. Throws
// RuntimeError "Could not retrieve user information: " followed by the HTTPError's text for an
// error status, ConnectionError, ValueError for a header value the client refuses or an answer
// that is not JSON, KeyError for one without "name", TypeError when it is no JSON object or the
// name no text.
std::string fetch_username(const std::string& identity_provider, std::string_view access_token);

}  // namespace velmora::networking
