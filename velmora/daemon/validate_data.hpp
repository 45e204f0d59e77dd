#pragma once
// validate_data: a request's JSON body reduced to the members its route's row names, each value
// converted to the member's kind. Pure functions: safe from any thread.

#include <initializer_list>
#include <span>

#include "velmora/daemon/routing/api_exchange.hpp"
#include "velmora/daemon/routing/route_index.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::daemon {

// A new mapping of exactly the required keys, in their order, each holding the body's value
// converted; the body's other keys are dropped. Throws KeyError (the key) for the first required
// key the body lacks, TypeError when a key is required of a body that is no JSON object.
utils::Value validate_data(const utils::Value& raw_data, std::span<const RequiredKey> required);

// The same with the keys written out where it is called: {{"uuid", Conversion::text}}.
inline utils::Value validate_data(const utils::Value& raw_data = utils::Value::object(),
                                  std::initializer_list<RequiredKey> required = {}) {
  return validate_data(raw_data, std::span<const RequiredKey>(required.begin(), required.size()));
}

// The request's body reduced to the members of its route's row (validate_data over
// request_json); an empty mapping, the body unread, for a route whose row names none. Throws what
// reading and reducing the body throw.
utils::Value route_body(const Route& route, const ApiRequest& request);

}  // namespace velmora::daemon
