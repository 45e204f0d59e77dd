/*
 * Builds the table of group actions: each row, made by action(), calls a GroupProtocol operation
 * with the route's body values in order. It answers the operation's result with code 0 and the
 * row's first or second message.
 */
#include "velmora/daemon/endpoints/group_action_endpoints.hpp"

#include "velmora/daemon/endpoints/action_endpoint.hpp"
#include "velmora/model/velmora.hpp"

namespace velmora::daemon {

// action() checks each row's route members against its operation's parameters while this table is
// built, so a mismatch throws std::logic_error here rather than on a request.
EndpointTable group_action_endpoints() {
  using model::GroupProtocol;
  // A false result still answers code 0; only the flag and the message show it, e.g. createGroup
  // answers "group name taken".
  return {
      action("createGroup", &GroupProtocol::create_group,
             "group created", "group name taken"),
      action("destroyGroup", &GroupProtocol::destroy_group,
             "group destroyed", "group not destroyed"),
      action("inviteUserToGroup", &GroupProtocol::invite_user_to_group,
             "User invited", "User invitation failed"),
      action("respondToGroupInvitation", &GroupProtocol::respond_to_group_invitation,
             "Invitation response succeeded", "Invitation response failed"),
      action("requestToJoinGroup", &GroupProtocol::request_to_join_group,
             "Request sent", "Request failed"),
      action("respondToGroupRequest", &GroupProtocol::respond_to_group_request,
             "Group request response succeeded", "Group request response failed"),
      action("leaveGroup", &GroupProtocol::leave_group,
             "Leaving group succeeded", "Leaving group failed"),
      action("removeGroupMember", &GroupProtocol::remove_group_member,
             "Group member removal succeeded", "Group member removal failed"),
  };
}

}  // namespace velmora::daemon
