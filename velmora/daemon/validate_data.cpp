/*
 * Reduces a request body to the keys a route requires. validate_data copies each required member,
 * converted, into a new mapping, and route_body feeds it the parsed body and the route's key list.
 */
#include "velmora/daemon/validate_data.hpp"

#include <string>

#include "velmora/daemon/routing/request_json.hpp"
#include "velmora/utils/argument_check.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/text/literal_text.hpp"

namespace velmora::daemon {
namespace {

// Any conversion other than truth yields display text.
utils::Value converted(const utils::Value& value, Conversion conversion) {
  if (conversion == Conversion::truth) return utils::truth_value(value);
  return utils::display_text(value);
}

}  // namespace

// The object check sits inside the loop, so a body that is no object still passes, as an empty
// mapping, when nothing is required. Otherwise TypeError comes at the first key, before any
// KeyError.
utils::Value validate_data(const utils::Value& raw_data, std::span<const RequiredKey> required) {
  utils::Value data = utils::Value::object();
  for (const auto& [key, conversion] : required) {
    if (!raw_data.is_object())
      throw utils::TypeError("the request body must be a JSON object, not " +
                             std::string(utils::type_name(raw_data)));
    const auto found = raw_data.find(key);
    if (found == raw_data.end()) throw utils::KeyError(utils::Value(key));
    data[std::string(key)] = converted(*found, conversion);
  }
  return data;
}

utils::Value route_body(const Route& route, const ApiRequest& request) {
  if (route.body.empty()) return utils::Value::object();
  return validate_data(request_json(request), route.body.list());
}

}  // namespace velmora::daemon
