// What every step of the group protocol shares: the group-service calls, the sends and the test
// of a member-side package's sender.
#include "velmora/model/groups/group_protocol.hpp"

#include "velmora/model/groups/sync_answer.hpp"
#include "velmora/model/module_log.hpp"
#include "velmora/model/store_steps.hpp"
#include "velmora/networking/network_error.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::model {
namespace {

// Called from the constructor's initializer list, so a null client throws before the object
// exists.
std::shared_ptr<networking::Network> checked(std::shared_ptr<networking::Network> network) {
  if (!network) throw utils::ValueError("The group protocol needs a backend client");
  return network;
}

}  // namespace

// GroupStores holds only references, so copying it shares the caller's stores, which must outlive
// this object.
GroupProtocol::GroupProtocol(std::shared_ptr<networking::Network> network, GroupStores stores)
    : network_(checked(std::move(network))), stores_(stores) {}

utils::Value GroupProtocol::call(std::string_view word, const std::string& group,
                                 const std::vector<std::string>& uuid_list,
                                 const std::string& group_desc) {
  return network_->group_function(std::string(word), group, uuid_list, group_desc);
}

std::optional<utils::Value> GroupProtocol::sync_if_known(const std::string& group) {
  // Only a ValidityError, the service refusing the group as invalid, becomes none; any other
  // failure propagates and the caller changes nothing.
  try {
    return call("sync", group);
  } catch (const networking::ValidityError&) {
    return std::nullopt;
  }
}

bool GroupProtocol::from_owner(const utils::Value& answer, const utils::Bytes& origin,
                               const std::string& group, std::string_view what) {
  const std::string sender = utils::b2s(origin);
  const char* why = nullptr;
  // The own-group test comes first and may mark the group owned. Example: owner "A" (this node),
  // sender "A" is refused as own; owner "B", sender "C" is refused as not the owner; owner "B",
  // sender "B" gives true.
  if (named_own(group, answer))
    why = "the group is this node's own";
  else if (owner_of(answer) != sender)
    why = "not the group's owner";
  if (!why) return true;
  refuse(what, group, sender, why);
  return false;
}

bool GroupProtocol::kept_as_own(const utils::Bytes& origin, const std::string& group,
                                std::string_view what) const {
  // Only the local mark decides, with no service call, so a package cannot remove a group marked
  // as this node's.
  if (!holds(stores_.owned_groups, group)) return false;
  refuse(what, group, utils::b2s(origin), "the group is this node's own");
  return true;
}

bool GroupProtocol::named_own(const std::string& group, const utils::Value& answer) {
  // A missing owner never equals this node's id, so it is not named own. Only a group held and not
  // yet marked gets the mark; one not held is not added.
  if (owner_of(answer) != own_id()) return false;
  if (holds(stores_.groups, group) && !holds(stores_.owned_groups, group))
    add(stores_.owned_groups, group);
  return true;
}

void GroupProtocol::refuse(std::string_view what, const std::string& group,
                           const std::string& sender, std::string_view why) {
  LOG.warning("Refused %s of group %s from %s: %s", what, group, sender, why);
}

void GroupProtocol::send(const std::optional<std::string>& dest_uuid, std::string_view subject,
                         const std::string& group) {
  network_->send_pkg(dest_uuid, std::string(subject), {}, {{"group", group}});
}

// Read from the network client at each call rather than kept here.
std::string GroupProtocol::own_id() const { return utils::b2s(network_->local_device()->uuid()); }

}  // namespace velmora::model
