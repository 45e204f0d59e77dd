/*
 * Wraps each guarded route's endpoint in a Handler that first checks three things in order: the
 * node object is published, the bearer token passes verify_auth, and the token's user is the
 * node's user. Only then does it run the endpoint. At the start of each request the handler copies
 * the shared_ptr to the node from the ApiState and uses that copy until the request ends. run
 * turns the endpoint's text into a 200 answer and anything thrown into a 500 refusal.
 */
#include "velmora/daemon/endpoints/guard.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "velmora/daemon/answer_triples.hpp"
#include "velmora/daemon/auth/auth_error.hpp"
#include "velmora/daemon/auth/bearer_token.hpp"
#include "velmora/daemon/auth/verify_auth.hpp"
#include "velmora/daemon/module_log.hpp"
#include "velmora/daemon/validate_data.hpp"
#include "velmora/model/velmora.hpp"

namespace velmora::daemon {
namespace {

constexpr std::string_view kUserMismatch = "Access token userinfo != Refresh token userinfo";

// An endpoint returns either a KeptText or a string. A KeptText goes into kept_body, leaving body
// empty, so the shared text is held by pointer rather than copied into the answer. A string
// becomes the body.
ApiAnswer success(EndpointText text) {
  if (KeptText* const kept = std::get_if<KeptText>(&text)) {
    ApiAnswer answer = json_answer(200, std::string());
    answer.kept_body = std::move(*kept);
    return answer;
  }
  return json_answer(200, std::get<std::string>(std::move(text)));
}

// Steps 4 and 5: the endpoint's answer on the body reduced to its route's members, or the
// failure of either.
ApiAnswer run(const Route& route, const Endpoint& endpoint, model::Velmora& gobj,
              const ApiRequest& request) {
  // A std::exception's what() text reaches the client; any other thrown value is answered with a
  // fixed text.
  try {
    return success(endpoint(gobj, route_body(route, request)));
  } catch (const std::exception& error) {
    LOG.log_error(utils::log::kError, error, "Endpoint failed: %s", route.handler);
    return json_answer(500, refusal(error.what()));
  } catch (...) {
    LOG.error("Endpoint failed: %s", route.handler);
    return json_answer(500, refusal("an unknown failure"));
  }
}

}  // namespace

Handler diapered_endpoint(const ApiState* state, const Route& route, Endpoint endpoint) {
  return [state, &route, endpoint = std::move(endpoint)](const ApiRequest& request) {
    // The node object is held for the whole request: nothing can take it away meanwhile.
    const std::shared_ptr<model::Velmora> gobj = state->gobj();
    if (!gobj) {
      LOG.error("Endpoint called before model construction");
      return json_answer(500, refusal("User unauthenticated"));
    }
    try {
      verify_auth(request, state->identity_provider(), state->kid2jwk());
    } catch (const AuthError& error) {
      LOG.log_error(utils::log::kError, error, "Authorization Failed");
      return json_answer(401, refusal(error.description()));
    }
    // This lookup runs only after verify_auth has accepted the token, and the token's user must
    // equal the published node's network username.
    if (state->access_token2user(get_token_auth_header(request)) != gobj->network()->username()) {
      LOG.error(kUserMismatch);
      return ApiAnswer{403, refusal(kUserMismatch)};
    }
    return run(route, endpoint, *gobj, request);
  };
}

}  // namespace velmora::daemon
