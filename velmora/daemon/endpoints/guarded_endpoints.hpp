#pragma once
// Every guarded endpoint the node has, joined from the tables of its groups of endpoints.
//
// To add endpoints: give each route its row in routing/route_index.hpp, with the members of its
// body; write the endpoints in a file of their group (endpoints/<group>.cpp), each a function of
// the node object and the body reduced to those members (endpoint.hpp), with a function that
// returns the group's table of rows, {"getMyUUID", getMyUUID} (a row that calls one operation of
// the node object with the members' values: action(), action_endpoint.hpp); then join that table
// in guarded_endpoints.cpp. A guarded route without an endpoint stops velmorad at its start
// (route_handlers.hpp), and the README's table of routes lists every row.

#include "velmora/daemon/endpoints/endpoint.hpp"

namespace velmora::daemon {

EndpointTable guarded_endpoints();

}  // namespace velmora::daemon
