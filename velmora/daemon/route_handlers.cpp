/*
 * Builds the dispatcher's table of handlers. Each endpoint row is placed at its guarded route's
 * position in ROUTES and wrapped in the endpoint guard. The three unguarded routes get handlers
 * that call the login functions directly. Every check on the rows throws std::logic_error before
 * any handler is returned.
 */
#include "velmora/daemon/route_handlers.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include "velmora/daemon/endpoints/guard.hpp"
#include "velmora/daemon/login/login_routes.hpp"
#include "velmora/daemon/validate_data.hpp"

namespace velmora::daemon {
namespace {

// The position of route in ROUTES.
std::size_t position(const Route& route) {
  // The index is the pointer difference from the start of ROUTES, so route must refer to an
  // element of ROUTES itself, not a copy.
  return static_cast<std::size_t>(&route - ROUTES.data());
}

}  // namespace

HandlerTable route_handlers(ApiState* state, const EndpointTable& endpoints) {
  // An empty std::function marks a route with no endpoint yet, which is how duplicate rows and
  // missing endpoints are found.
  std::array<Endpoint, ROUTES.size()> endpoint_of;
  for (const EndpointRow& row : endpoints) {
    const Route& route = route_named(row.handler);
    if (!route.guarded)
      throw std::logic_error("the route of " + std::string(row.handler) + " is not guarded");
    if (endpoint_of[position(route)])
      throw std::logic_error("two endpoints for " + std::string(row.handler));
    if (!row.endpoint) throw std::logic_error("a null endpoint for " + std::string(row.handler));
    endpoint_of[position(route)] = row.endpoint;
  }
  HandlerTable handlers;
  for (const Route& route : ROUTES) {
    if (!route.guarded) continue;
    Endpoint& endpoint = endpoint_of[position(route)];
    if (!endpoint)
      throw std::logic_error("no endpoint serves the route " + std::string(route.path) +
                             " (its handler " + std::string(route.handler) + ")");
    // The endpoint is moved out of endpoint_of, whose slot is not read again.
    handlers[position(route)] = diapered_endpoint(state, route, std::move(endpoint));
  }

  const Route& identify = route_named("identify_token");
  handlers[position(identify)] = [state, &identify](const ApiRequest& request) {
    return identify_token(*state, route_body(identify, request));
  };
  handlers[position(route_named("backend"))] = [state](const ApiRequest&) {
    return backend(*state);
  };
  const Route& authenticate = route_named("authenticate");
  // One Login is shared by every copy of this handler, so its mutex lets only one login run at a
  // time.
  const auto login = std::make_shared<Login>(state, authenticate);
  handlers[position(authenticate)] = [login](const ApiRequest& request) {
    return login->authenticate(request);
  };
  return handlers;
}

}  // namespace velmora::daemon
