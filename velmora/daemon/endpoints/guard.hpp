#pragma once
// The endpoint guard: every guarded route's handler, around its endpoint. In order: no node
// object yet, 500 "User unauthenticated"; a bearer token the checks refuse (AuthError), 401 with
// the refusal; a token of another user than the node's, 403 "Access token userinfo != Refresh
// token userinfo" (this answer alone without the JSON content type); else the endpoint's text
// on the body reduced to its route's members with 200, or, when reading or reducing the body or
// the endpoint throws, 500 with the failure's text. Each refusal and failure
// is logged at ERROR on "velmora.daemon". A token check that fails otherwise (a header of blanks,
// a token without "kid") and a failed user lookup are not caught: the dispatcher answers them
// with its 500 page.

#include "velmora/daemon/api_state.hpp"
#include "velmora/daemon/endpoints/endpoint.hpp"
#include "velmora/daemon/routing/api_exchange.hpp"
#include "velmora/daemon/routing/route_index.hpp"

namespace velmora::daemon {

// The guarded handler of route, a row of ROUTES ("Endpoint failed: <handler>" names it in the
// log), around a non-null endpoint. *state must outlive the handler.
Handler diapered_endpoint(const ApiState* state, const Route& route, Endpoint endpoint);

}  // namespace velmora::daemon
