#pragma once
// An action endpoint: one row of its group's table that names the route's handler, the operation
// of the node object and the two messages. It calls the operation with the values of the body
// members of the route's row, in their order, and answers (the operation's result, 0, the first
// message when it is true, else the second): a refusal is answered with code 0 too, and only the
// flag and the message tell it.

#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "velmora/daemon/endpoints/endpoint.hpp"
#include "velmora/daemon/routing/route_index.hpp"
#include "velmora/model/velmora.hpp"
#include "velmora/utils/bytes.hpp"
#include "velmora/utils/result_json.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::daemon {

// What an operation's parameter takes from the reduced body: a text member gives text, or a device
// id as bytes (s2b of the text, which may refuse it); a truth member gives bool.
template <class Parameter>
struct BodyArgument;

template <>
struct BodyArgument<std::string> {
  static constexpr Conversion conversion = Conversion::text;
  static std::string from(const utils::Value& value) { return value.get<std::string>(); }
};

template <>
struct BodyArgument<utils::Bytes> {
  static constexpr Conversion conversion = Conversion::text;
  static utils::Bytes from(const utils::Value& value) {
    return utils::s2b(value.get_ref<const std::string&>());
  }
};

template <>
struct BodyArgument<bool> {
  static constexpr Conversion conversion = Conversion::truth;
  static bool from(const utils::Value& value) { return value.get<bool>(); }
};

// The part of the node object whose operations an action calls: its friend or group protocol.
template <class Part>
Part& part_of(model::Velmora& gobj) {
  if constexpr (std::is_same_v<Part, model::FriendProtocol>)
    return gobj.friend_protocol();
  else
    return gobj.group_protocol();
}

// The row of the action handler. operation, of the friend or group protocol, takes one parameter
// per body member of the route's row, in their order, each of the kind its member gives
// (BodyArgument). Throws std::logic_error, when the table is made, for a handler of no route
// and for members that do not match the parameters.
template <class Part, class... Parameters>
EndpointRow action(std::string_view handler, bool (Part::*operation)(Parameters...),
                   std::string_view if_true, std::string_view if_false) {
  constexpr std::array<Conversion, sizeof...(Parameters)> taken{
      BodyArgument<std::remove_cvref_t<Parameters>>::conversion...};
  const std::span<const RequiredKey> members = route_named(handler).body.list();
  bool matches = members.size() == taken.size();
  for (std::size_t i = 0; matches && i < taken.size(); ++i)
    matches = members[i].conversion == taken[i];
  if (!matches)
    throw std::logic_error("the body members of " + std::string(handler) +
                           " do not match its operation's parameters");

  return {handler, [operation, if_true, if_false](model::Velmora& gobj, const utils::Value& body) {
            auto value = body.begin();  // the members' values, in their order
            // A braced list is evaluated in order: each argument takes the next value.
            std::tuple<std::remove_cvref_t<Parameters>...> arguments{
                BodyArgument<std::remove_cvref_t<Parameters>>::from(*value++)...};
            const bool result = std::apply(
                [&](const auto&... argument) {
                  return (part_of<Part>(gobj).*operation)(argument...);
                },
                arguments);
            return utils::string_to_result_json(result, 0, result ? if_true : if_false);
          }};
}

}  // namespace velmora::daemon
