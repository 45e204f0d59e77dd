// The group query endpoints through HTTPS against the real server, on a node on the fakes: the
// listings of the group stores, each taking its own kind of entry, and the member and owner
// queries of the group service.
#include <gtest/gtest.h>

#include "endpoint_fixture.hpp"

namespace velmora::daemon {
namespace {

using networking::kDeviceId;
using networking::kPeerId;
using utils::Value;

// The body carries an extra "other" member, which the queries must ignore; the name may be a
// number, as in group_body(5), to show that a numeric "gName" is taken as its text.
std::string group_body(const Value& name) { return Value{{"gName", name}, {"other", 1}}.dump(); }

class GroupQueryEndpoints : public EndpointFixture {
 protected:
  // The stores hold both kinds of entry: the owner's about a device, the member's about a group.
  void preset_stores() {
    // Each group is stored by name with its fields, and /getMyGroups answers each as an object of
    // "name" plus those fields.
    node().groups().with([](model::Groups& groups) {
      groups.insert_or_assign("crew", {{"desc", "GPU"}});
      groups.insert_or_assign("theirs", {{"desc", "CPU"}});
    });
    // Entries keyed by a (group, device) pair are invitations this node sent as owner and list
    // with the device's profile and status; entries keyed by a bare group name are invitations it
    // received and list as names alone.
    node().group_invitations().with([](model::GroupEntries& entries) {
      entries.insert_or_assign(std::pair{"crew", kDeviceId}, "accepted");
      entries.insert_or_assign("joined", "pending");
      entries.insert_or_assign(std::pair{"crew", kPeerId}, "pending");
      entries.insert_or_assign("later", "pending");
    });
    // The same split with requests, the other way round: bare names are this node's own requests,
    // listed with their status, and pair entries are requests to it, listed without a status.
    node().group_requests().with([](model::GroupEntries& entries) {
      entries.insert_or_assign("mine", "rejected");
      entries.insert_or_assign(std::pair{"crew", kPeerId}, "pending");
      entries.insert_or_assign("ours", "accepted");
    });
    // Assigned as "gone", "away", yet the listing answers "away", "gone".
    node().group_removals().with([](model::GroupNames& names) { names = {"gone", "away"}; });
  }
};

TEST_F(GroupQueryEndpoints, EmptyStoresListNothing) {
  // Each listing route, paired with the answer member that holds its array.
  const std::pair<std::string, std::string> listings[] = {
      {"/getMyGroups", "profile"},
      {"/outboundGroupInvitations", "outbound_invites"},
      {"/inboundGroupInvitations", "inbound_invites"},
      {"/outboundGroupRequests", "outbound_requests"},
      {"/inboundGroupRequests", "inbound_requests"},
      {"/groupRemovals", "removals"},
  };
  for (const auto& [path, field] : listings) {
    SCOPED_TRACE(path);
    expect_triple(ask(path), "success", field, Value::array());
  }
}

TEST_F(GroupQueryEndpoints, EachListingTakesItsKindOfEntry) {
  // The device table is read first so that stored ids resolve to full profiles.
  list_devices();
  preset_stores();
  expect_triple(
      ask("/getMyGroups"), "success", "profile",
      Value{Value{{"name", "crew"}, {"desc", "GPU"}}, Value{{"name", "theirs"}, {"desc", "CPU"}}});
  expect_triple(
      ask("/outboundGroupInvitations"), "success", "outbound_invites",
      Value{Value{{"group", "crew"}, {"user", profile(kDeviceId)}, {"status", "accepted"}},
            Value{{"group", "crew"}, {"user", profile(kPeerId)}, {"status", "pending"}}});
  expect_triple(ask("/inboundGroupInvitations"), "success", "inbound_invites",
                Value{"joined", "later"});
  expect_triple(ask("/outboundGroupRequests"), "success", "outbound_requests",
                Value{Value{{"group", "mine"}, {"status", "rejected"}},
                      Value{{"group", "ours"}, {"status", "accepted"}}});
  expect_triple(ask("/inboundGroupRequests"), "success", "inbound_requests",
                Value{Value{{"group", "crew"}, {"user", profile(kPeerId)}}});
  expect_triple(ask("/groupRemovals"), "success", "removals", Value{"away", "gone"});
}

// A device the table does not hold (no device list read yet, or one that no longer lists it)
// shows by its id alone; the other entries keep their profiles.
TEST_F(GroupQueryEndpoints, ADeviceMissingFromTheTableShowsByItsIdAlone) {
  // No device list has been read, so every device in a pair entry shows as {"uuid": id}.
  preset_stores();
  const Value bare_device{{"uuid", kDeviceId}};
  const Value bare_peer{{"uuid", kPeerId}};
  expect_triple(ask("/outboundGroupInvitations"), "success", "outbound_invites",
                Value{Value{{"group", "crew"}, {"user", bare_device}, {"status", "accepted"}},
                      Value{{"group", "crew"}, {"user", bare_peer}, {"status", "pending"}}});
  expect_triple(ask("/inboundGroupRequests"), "success", "inbound_requests",
                Value{Value{{"group", "crew"}, {"user", bare_peer}}});

  // Once the table is read, kPeerId gets its profile while "gone-device", which the table never
  // holds, still shows bare beside it.
  list_devices();
  node().group_requests().with([](model::GroupEntries& entries) {
    entries.insert_or_assign(std::pair{"crew", "gone-device"}, "pending");
  });
  expect_triple(ask("/inboundGroupRequests"), "success", "inbound_requests",
                Value{Value{{"group", "crew"}, {"user", profile(kPeerId)}},
                      Value{{"group", "crew"}, {"user", {{"uuid", "gone-device"}}}}});
}

// A member that the device table does not hold shows by its id alone among the others.
TEST_F(GroupQueryEndpoints, AMemberMissingFromTheTableShowsByItsIdAlone) {
  list_devices();
  ASSERT_TRUE(node().group_protocol().create_group("crew", "GPU"));
  // "gone-device" is added and joined through the node's own network so that it counts as a member
  // although no device has that id.
  node().network()->group_function("add", "crew", {kDeviceId, "gone-device"});
  make_network()->group_function("join", "crew", {kDeviceId});
  node().network()->group_function("join", "crew", {"gone-device"});
  expect_triple(act("/groupMemberInfo", group_body("crew")), "member list retrieved", "member_list",
                Value{profile(kDeviceId), Value{{"uuid", "gone-device"}}});
}

TEST_F(GroupQueryEndpoints, MembersAndOwnerComeFromTheGroupService) {
  list_devices();
  ASSERT_TRUE(node().group_protocol().create_group("crew", "GPU"));
  // A group literally named "5" lets group_body(5) show that the number reaches the service as the
  // text "5".
  ASSERT_TRUE(node().group_protocol().create_group("5", "numbered"));
  exchanges();
  expect_triple(act("/groupMemberInfo", group_body("crew")), "member list retrieved", "member_list",
                Value::array());
  expect_triple(act("/groupMemberInfo", group_body(5)), "member list retrieved", "member_list",
                Value::array());
  node().network()->group_function("add", "crew", {kDeviceId});
  make_network()->group_function("join", "crew", {kDeviceId});
  expect_triple(act("/groupMemberInfo", group_body("crew")), "member list retrieved", "member_list",
                Value{profile(kDeviceId)});
  // The owner's device id, under "username".
  expect_triple(act("/groupOwnerInfo", group_body("crew")), "Owner info retrieved", "info",
                Value{{"username", model::kNodeId}});
  // Each member or owner query makes one sync of its group with the service; the creates' syncs
  // were cleared at the exchanges() call above, so the two leading syncs come from the two empty
  // member queries.
  EXPECT_EQ(exchanges(), (Lines{"N sync crew", "N sync 5", "N add crew [D]", "D join crew [D]",
                                "N sync crew", "N sync crew"}));

  // Without "gName" the request fails on the body alone, before any sync.
  expect_failure(act("/groupOwnerInfo", "{}"), "'gName'");
  // An unknown group comes back as a 500 whose JSON has code -1 and carries the service's own
  // "Code 8" text in "msg".
  const httplib::Result unknown = act("/groupOwnerInfo", group_body("none"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 500);
  EXPECT_NE(unknown->body.find(R"("code":-1,"msg":"Code 8: No such group\n)"), std::string::npos)
      << unknown->body;
}

}  // namespace
}  // namespace velmora::daemon
