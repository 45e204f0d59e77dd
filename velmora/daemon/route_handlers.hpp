#pragma once
// The handlers of the 51 routes over the process state: the three login routes, and the endpoint
// guard around each guarded route's endpoint.

#include "velmora/daemon/api_state.hpp"
#include "velmora/daemon/endpoints/endpoint.hpp"
#include "velmora/daemon/endpoints/guarded_endpoints.hpp"
#include "velmora/daemon/routing/dispatcher.hpp"

namespace velmora::daemon {

// Each row of endpoints serves the guarded route its handler name names. Throws std::logic_error,
// so that velmorad does not start, for a guarded route without a row, a row that names no guarded
// route or a route named before, and a null endpoint. *state must outlive the handlers.
HandlerTable route_handlers(ApiState* state, const EndpointTable& endpoints = guarded_endpoints());

}  // namespace velmora::daemon
