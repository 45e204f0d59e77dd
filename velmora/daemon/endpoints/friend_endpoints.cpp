#include "velmora/daemon/endpoints/friend_endpoints.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "velmora/daemon/endpoints/action_endpoint.hpp"
#include "velmora/model/velmora.hpp"
#include "velmora/networking/device_table.hpp"
#include "velmora/utils/bytes.hpp"
#include "velmora/utils/result_json.hpp"
#include "velmora/utils/text/ascii_json.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::daemon {
namespace {

using model::Velmora;
using utils::string_to_result_json;

// The profiles of the devices of store, in the set's order, from one reading of the device
// table; a device the table does not hold shows by its id alone.
std::string profile_list(Velmora& gobj, const model::Store<model::DeviceIds>& store) {
  const model::DeviceIds ids = store.snapshot();
  const std::shared_ptr<const networking::DeviceTable> table = gobj.network()->devices();
  utils::Value profiles = utils::Value::array();
  for (const utils::Bytes& id : ids) profiles.push_back(networking::listed_profile(*table, id));
  return string_to_result_json(true, 0, "success", "friend_list", std::move(profiles));
}

std::string getMyFriendList(Velmora& gobj, const utils::Value&) {
  return profile_list(gobj, gobj.friends());
}

std::string getMyInboundRequestList(Velmora& gobj, const utils::Value&) {
  return profile_list(gobj, gobj.inbound_requests());
}

// Each device this node asked, by its id's text, to the JSON text of its profile with the
// request's state under "invite_status". A device in several stores shows the state of the last
// of them in this order; its place is where it was first met.
std::string getMyOutboundRequestList(Velmora& gobj, const utils::Value&) {
  const std::pair<model::DeviceIds, std::string_view> states[] = {
      {gobj.pending_requests().snapshot(), "pending"},
      {gobj.accepted_requests().snapshot(), "accepted"},
      {gobj.rejected_requests().snapshot(), "rejected"},
      {gobj.friend_removals().snapshot(), "removed"},
  };
  const std::shared_ptr<const networking::DeviceTable> table = gobj.network()->devices();
  utils::Value requests = utils::Value::object();
  for (const auto& [ids, state] : states) {
    for (const utils::Bytes& id : ids) {
      utils::Value profile = networking::listed_profile(*table, id);
      profile["invite_status"] = state;
      requests[utils::b2s(id)] = utils::ascii_json_text(profile);
    }
  }
  return string_to_result_json(true, 0, "success", "outbound_requests", std::move(requests));
}

}  // namespace

EndpointTable friend_endpoints() {
  using model::FriendProtocol;
  return {
      {"getMyFriendList", getMyFriendList},
      {"getMyOutboundRequestList", getMyOutboundRequestList},
      {"getMyInboundRequestList", getMyInboundRequestList},
      action("declareFriend", &FriendProtocol::declare_friend, "friend added", "friend not added"),
      action("rejectFriend", &FriendProtocol::reject_friend, "friend rejected",
             "friend not rejected"),
      action("removeFriend", &FriendProtocol::remove_friend, "friend removed",
             "friend not removed"),
      action("sendFriendRequest", &FriendProtocol::send_friend_request, "Request sent",
             "Request failed to send"),
  };
}

}  // namespace velmora::daemon
