// The member's side on B's node: answering invitations, asking to join, leaving, and the packages
// of a group's owner (A owns "crew" at the service where a case says so). The packages of anyone
// else, C among them, change nothing.
#include <gtest/gtest.h>

#include "group_fixture.hpp"
#include "testing/fakes/fake_backend.hpp"

namespace velmora::model {
namespace {

// Test fixture for B's side of a group; its one helper queues a scripted reply for the
// group-service path, so a test can feed exact answers to the calls a step makes.
class GroupMembership : public GroupFixture {
 protected:
  // The next group-service call is answered with these members.
  void answer_next_call(const utils::Value& members) {
    // Every scripted reply starts as a success with code 0, so a test only names the members that
    // matter, such as "owner" or "description".
    utils::Value answer = {{"valid", true}, {"code", 0}, {"msg", "OK"}};
    // The caller's members are merged over the success fields, so a missing or mistyped member
    // comes only from what the test passes.
    answer.update(members);
    // Each call queues one reply. The loop below queues three before a single step, and they are
    // used in the order the step calls the service.
    backend_.server().script("/group/function", testing::FakeBackend::backend_answer(answer));
  }
};

// Sync answers whose description cannot be recorded, and the error each gives.
const std::pair<utils::Value, std::string> kBadDescriptions[]{
    {{{"description", 5}}, "answer member 'description' is not text"},
    {utils::Value::object(), "'description'"},
};

// Step callables for the cases below. Accept and reject differ only in the flag passed for "crew",
// and each returns the protocol call's result so a case can check it.
const auto kAccept = [](GroupProtocol& p) { return p.respond_to_group_invitation("crew", true); };
const auto kReject = [](GroupProtocol& p) { return p.respond_to_group_invitation("crew", false); };
const auto kRequest = [](GroupProtocol& p) { return p.request_to_join_group("crew"); };
const auto kLeave = [](GroupProtocol& p) { return p.leave_group("crew"); };

// The writes lists count one write per store table. Accepting after a removal touches three tables
// (removals, groups, invitations), while a plain rejection touches only the invitations.
TEST_F(GroupMembership, AnsweringAnInvitationTellsTheOwnerAndOnAcceptanceJoins) {
  // In the first case, the owner-side entry "crew/C" survives the acceptance: only B's own
  // invitation, keyed by the bare group name, is consumed. The removal mark is cleared because B
  // is a member again.
  run({
      {.name = "accepting after a removal",
       .device = "B",
       .setup = [this] { owns("A"); client("A").group_function("add", "crew", {id_of("B")}); },
       .before = {.invitations = {"crew: pending", "crew/C: pending"}, .removals = {"crew"}},
       .step = kAccept,
       .after = GroupState{.groups = {"crew: GPU"}, .invitations = {"crew/C: pending"}},
       .writes = {{"group_removals", 1}, {"groups", 1}, {"group_invitations", 1}},
       .steps = {"B sync crew", "B -> A group_invitation_accept crew", "B join crew [B]",
                 "B sync crew"}},
      {.name = "accepting for a group held",
       .device = "B",
       .setup = [this] { owns("A"); },
       .before = {.groups = {"crew: old"}, .invitations = {"crew: pending"}},
       .step = kAccept,
       .after = GroupState{.groups = {"crew: GPU"}},
       .writes = {{"groups", 1}, {"group_invitations", 1}},
       .steps = {"B sync crew", "B -> A group_invitation_accept crew", "B join crew [B]",
                 "B sync crew"}},
      {.name = "rejecting",
       .device = "B",
       .setup = [this] { owns("A"); },
       .before = {.invitations = {"crew: pending"}, .removals = {"crew"}},
       .step = kReject,
       .after = GroupState{.removals = {"crew"}},
       .writes = {{"group_invitations", 1}},
       .steps = {"B sync crew", "B -> A group_invitation_reject crew"}},
      {.name = "no invitation", .device = "B", .step = kAccept, .answer = false},
      {.name = "an invitation not pending",
       .device = "B",
       .before = {.invitations = {"crew: accepted", "crew/C: pending"}},
       .step = kAccept,
       .answer = false},
      // The answer has gone; the invitation waits to be answered again.
      {.name = "a join the service refuses",
       .device = "B",
       .setup = [this] { owns("A"); backend_.refuse_group_call("join"); },
       .before = {.invitations = {"crew: pending"}},
       .step = kAccept,
       .error = "Code 11: Refused",
       .steps = {"B sync crew", "B -> A group_invitation_accept crew", "B join crew [B] refused"}},
      {.name = "an answer that cannot be sent",
       .device = "B",
       .setup = [this] { owns("A"); refuse_next_send(); },
       .before = {.invitations = {"crew: pending"}},
       .step = kAccept,
       .error = "Code 5: refused",
       .steps = {"B sync crew"}},
  });
}

// The owner's "sync", the join and a sync whose description is missing or no text: the removal
// mark is cleared, the group is not recorded and the invitation waits.
TEST_F(GroupMembership, AnAcceptedInvitationNeedsATextDescription) {
  // The owner answer is also scripted explicitly below. The order of replies, not this setup,
  // decides what each call sees.
  owns("A");
  const std::unique_ptr<GroupNode> b = make_node("B", "b");
  for (const auto& [sync, error] : kBadDescriptions) {
    b->preset({.invitations = {"crew: pending"}, .removals = {"crew"}});
    // The three replies serve, in order, the owner check, the join and the sync that should supply
    // the description. Only the last differs between rounds.
    answer_next_call({{"owner", id_of("A")}});
    answer_next_call(utils::Value::object());
    answer_next_call(sync);
    // thrown_by yields the thrown error's text. For the answer with description 5 that is the type
    // message; for the empty answer it is the missing key "'description'".
    EXPECT_EQ(thrown_by([&] { b->protocol().respond_to_group_invitation("crew", true); }), error);
    // The removal mark is gone although the call failed, so it is cleared before the description
    // is read. The invitation stays pending and can be accepted again.
    EXPECT_EQ(b->state(), (GroupState{.invitations = {"crew: pending"}}));
  }
}

// A vector rather than a braced list, because the loop below appends one refusal case for each
// earlier request status.
TEST_F(GroupMembership, RequestingJoinsAtTheServiceThenAsksTheOwner) {
  // In the first case B joins at the service before it syncs and sends the request. So when the
  // send fails (third case), B remains a member at the service with no request recorded.
  std::vector<GroupCase> cases{
      {.name = "a group",
       .device = "B",
       .setup = [this] { owns("A"); },
       .before = {.invitations = {"crew/C: pending"}},
       .step = kRequest,
       .after = GroupState{.invitations = {"crew/C: pending"}, .requests = {"crew: pending"}},
       .writes = {{"group_requests", 1}},
       .steps = {"B join crew [B]", "B sync crew", "B -> A group_request crew"}},
      {.name = "a join the service refuses",
       .device = "B",
       .setup = [this] { backend_.refuse_group_call("join"); },
       .step = kRequest,
       .error = "Code 11: Refused",
       .steps = {"B join crew [B] refused"}},
      // Joined at the service, with no request recorded: it may be made again.
      {.name = "a request that cannot be sent",
       .device = "B",
       .setup = [this] { owns("A"); refuse_next_send(); },
       .step = kRequest,
       .error = "Code 5: refused",
       .steps = {"B join crew [B]", "B sync crew"}},
      {.name = "a group held",
       .device = "B",
       .before = {.groups = {"crew: GPU"}},
       .step = kRequest,
       .answer = false},
      {.name = "an invitation waiting",
       .device = "B",
       .before = {.invitations = {"crew: pending"}},
       .step = kRequest,
       .answer = false},
  };
  // An earlier request refuses whatever its answer, also after the group was left.
  for (const char* status : {"pending", "accepted", "rejected"})
    cases.push_back({.name = status,
                     .device = "B",
                     .before = {.requests = {std::string("crew: ") + status}},
                     .step = kRequest,
                     .answer = false});
  // Covers five listed cases plus the three status cases added by the loop.
  run(cases);
}

// Leaving writes only the groups table. The accepted request for "crew" and the removal mark of
// "other" stay as they were.
TEST_F(GroupMembership, LeavingDropsTheRecordOnly) {
  // joins("B") makes B a member at the service first, so the leave call has something to undo. The
  // refused case shows the record is kept when the service says no.
  run({
      {.name = "a group held",
       .device = "B",
       .setup = [this] { owns("A"); joins("B"); },
       .before = {.groups = {"crew: GPU"}, .requests = {"crew: accepted"}, .removals = {"other"}},
       .step = kLeave,
       .after = GroupState{.requests = {"crew: accepted"}, .removals = {"other"}},
       .writes = {{"groups", 1}},
       .steps = {"B leave crew"}},
      {.name = "a group not held", .device = "B", .step = kLeave, .answer = false},
      {.name = "a leave the service refuses",
       .device = "B",
       .setup = [this] { backend_.refuse_group_call("leave"); },
       .before = {.groups = {"crew: GPU"}},
       .step = kLeave,
       .error = "Code 11: Refused",
       .steps = {"B leave crew refused"}},
  });
}

// A handler's step for B's node: the package of subject kind from sender about "crew".
GroupStep handled(const char* kind, const char* sender) {
  // Copies into std::string so that == below compares text. With const char* it would compare
  // addresses, and a kind built elsewhere would match nothing.
  const std::string what = kind;
  const std::string device = sender;
  // Captures by value because the step is stored in a case and runs after this function returns.
  return [what, device](GroupProtocol& p) {
    // The origin passed to each handler stands for the named device, so the sender can be A, B or
    // C as a case needs.
    const utils::Bytes origin = from(device);
    // At most one branch runs. A kind that matches none calls no handler at all.
    if (what == "destruction") p.handle_group_destruction(origin, "crew");
    if (what == "invitation") p.handle_group_invitation(origin, "crew");
    if (what == "accept") p.handle_group_request_response(origin, "crew", true);
    if (what == "reject") p.handle_group_request_response(origin, "crew", false);
    if (what == "removal") p.handle_group_removal(origin, "crew");
    // Always returns true, so these cases judge a handler by the state, error, steps and log lines
    // they expect, not by a return value.
    return true;
  };
}

TEST_F(GroupMembership, TheOwnersPackagesChangeTheMembersView) {
  // Shared setup for the cases where A owns "crew" at the service. Cases without it leave the
  // service knowing no such group.
  const auto owned_by_a = [this] { owns("A"); };
  // Destruction drops everything B holds for "crew" except its removal mark, and leaves "other"
  // alone. An acceptance records the group and an accepted request even when none was asked for. A
  // removal of a group not held fails with the key "'crew'" after the sync.
  run({
      {.name = "a destruction of a group joined",
       .device = "B",
       .setup = owned_by_a,
       .before = {.groups = {"crew: GPU", "other: x"},
                  .invitations = {"crew: pending", "other/C: pending"},
                  .requests = {"crew: accepted"},
                  .removals = {"crew"}},
       .step = handled("destruction", "A"),
       .after = GroupState{.groups = {"other: x"},
                           .invitations = {"other/C: pending"},
                           .removals = {"crew"}},
       .writes = {{"group_invitations", 1}, {"group_requests", 1}, {"groups", 1}},
       .steps = {"B sync crew"}},
      {.name = "a destruction where nothing is held",
       .device = "B",
       .setup = owned_by_a,
       .step = handled("destruction", "A"),
       .writes = {{"groups", 1}},
       .steps = {"B sync crew"}},
      {.name = "a destruction of a group the service no longer knows",
       .device = "B",
       .before = {.groups = {"crew: GPU"}, .invitations = {"crew: pending"}},
       .step = handled("destruction", "C"),
       .after = GroupState{},
       .writes = {{"group_invitations", 1}, {"groups", 1}},
       .steps = {"B sync crew refused"}},
      {.name = "an invitation",
       .device = "B",
       .setup = owned_by_a,
       .before = {.groups = {"crew: GPU"}, .invitations = {"crew/C: pending"}},
       .step = handled("invitation", "A"),
       .after = GroupState{.groups = {"crew: GPU"},
                           .invitations = {"crew/C: pending", "crew: pending"}},
       .writes = {{"group_invitations", 1}},
       .steps = {"B sync crew"}},
      {.name = "an acceptance after a removal",
       .device = "B",
       .setup = owned_by_a,
       .before = {.requests = {"crew: pending"}, .removals = {"crew"}},
       .step = handled("accept", "A"),
       .after = GroupState{.groups = {"crew: GPU"}, .requests = {"crew: accepted"}},
       .writes = {{"group_requests", 1}, {"group_removals", 1}, {"groups", 1}},
       .steps = {"B sync crew"}},
      {.name = "an acceptance unasked",
       .device = "B",
       .setup = owned_by_a,
       .step = handled("accept", "A"),
       .after = GroupState{.groups = {"crew: GPU"}, .requests = {"crew: accepted"}},
       .writes = {{"group_requests", 1}, {"groups", 1}},
       .steps = {"B sync crew"}},
      {.name = "a rejection",
       .device = "B",
       .setup = owned_by_a,
       .before = {.requests = {"crew: pending"}},
       .step = handled("reject", "A"),
       .after = GroupState{.requests = {"crew: rejected"}},
       .writes = {{"group_requests", 1}},
       .steps = {"B sync crew"}},
      {.name = "a removal",
       .device = "B",
       .setup = owned_by_a,
       .before = {.groups = {"crew: GPU"}, .requests = {"crew: accepted"}},
       .step = handled("removal", "A"),
       .after = GroupState{.requests = {"crew: accepted"}, .removals = {"crew"}},
       .writes = {{"groups", 1}, {"group_removals", 1}},
       .steps = {"B sync crew"}},
      {.name = "a removal from a group not held",
       .device = "B",
       .setup = owned_by_a,
       .step = handled("removal", "A"),
       .error = "'crew'",
       .steps = {"B sync crew"}},
      {.name = "an invitation to a group the service does not know",
       .device = "B",
       .step = handled("invitation", "A"),
       .error = "Code 8: No such group",
       .steps = {"B sync crew refused"}},
  });
}

// The answer is stored before its description is read.
TEST_F(GroupMembership, AnAcceptanceNeedsATextDescription) {
  // No owns() setup here. The single scripted reply below carries the owner, so it is the only
  // service answer the handler reads.
  const std::unique_ptr<GroupNode> b = make_node("B", "b");
  for (auto [sync, error] : kBadDescriptions) {
    b->preset({.requests = {"crew: pending"}, .removals = {"crew"}});
    sync["owner"] = id_of("A");
    answer_next_call(sync);
    EXPECT_EQ(thrown_by([&] {
                b->protocol().handle_group_request_response(from("A"), "crew", true);
              }),
              error);
    // The request is already marked accepted and the removal mark cleared when the description
    // fails. The group itself is not recorded.
    EXPECT_EQ(b->state(), (GroupState{.requests = {"crew: accepted"}}));
  }
}

// Only the owner changes a member's view of a group, and no one a group this node owns.
TEST_F(GroupMembership, PackagesFromAnyoneButTheOwnerChangeNothing) {
  // The group "mine" is held beside "crew", and no package about "crew" touches it.
  const GroupState held{.groups = {"crew: GPU", "mine: M"},
                        .invitations = {"crew: pending"},
                        .requests = {"crew: pending"}};
  // Each kind of package, and how its refusal names it.
  const std::pair<const char*, std::string> kinds[]{{"destruction", "destruction"},
                                                    {"invitation", "invitation"},
                                                    {"accept", "request answer"},
                                                    {"reject", "request answer"},
                                                    {"removal", "removal"}};
  // One refusal case per kind, each sent by C. Accept and reject share the log name "request
  // answer".
  std::vector<GroupCase> cases;
  for (const auto& [kind, what] : kinds) {
    // No after state is given; the logged warning names C's id and says the sender is not the
    // group's owner.
    cases.push_back({.name = kind,
                     .device = "B",
                     .setup = [this] { owns("A"); },
                     .before = held,
                     .step = handled(kind, "C"),
                     .steps = {"B sync crew"},
                     .logged = {"WARNING:Refused " + what + " of group crew from " + id_of("C") +
                                ": not the group's owner"}});
  }
  // B's own group by the service, whoever names itself the sender: held unmarked (created before
  // created groups were marked), it is marked from then on.
  for (const char* sender : {"A", "B"}) {
    // The service names B the owner of a group B holds unmarked. Whichever of A or B sends the
    // removal, B keeps the group, marks it owned with a single write to owned_groups, and logs
    // that it is this node's own.
    cases.push_back({.name = sender,
                     .device = "B",
                     .setup = [this] { owns("B"); },
                     .before = {.groups = {"crew: GPU"}, .invitations = {"crew/A: accepted"}},
                     .step = handled("removal", sender),
                     .after = GroupState{.groups = {"crew: GPU"},
                                         .invitations = {"crew/A: accepted"},
                                         .owned = {"crew"}},
                     .writes = {{"owned_groups", 1}},
                     .steps = {"B sync crew"},
                     .logged = {"WARNING:Refused removal of group crew from " + id_of(sender) +
                                ": the group is this node's own"}});
  }
  // A group B marked as its own: neither a destruction nor a removal takes it, not even when the
  // service no longer knows the group and so names no owner.
  for (const auto& [kind, sender] : {std::pair{"destruction", "C"}, std::pair{"removal", "A"}}) {
    // No setup, so the service answers for no owner. The owned mark alone makes B refuse both a
    // destruction from C and a removal from A.
    cases.push_back({.name = kind,
                     .device = "B",
                     .before = {.groups = {"crew: GPU"}, .owned = {"crew"}},
                     .step = handled(kind, sender),
                     .logged = {"WARNING:Refused " + std::string(kind) + " of group crew from " +
                                id_of(sender) + ": the group is this node's own"}});
  }
  run(cases);
}

// A store written by an earlier version, which recorded owner-side entries from any sender, holds
// some for "crew", which B only joined: they no longer make the group B's, and its owner's
// removal and destruction are taken. Only the member-side entries and the record go.
TEST_F(GroupMembership, OwnerSideEntriesMakeNoGroupThisNodesOwn) {
  // "crew/A: pending" and "crew/C: accepted" are owner-side entries, while "crew: accepted" is B's
  // own request.
  const GroupState upgraded{.groups = {"crew: GPU"},
                            .invitations = {"crew/C: accepted"},
                            .requests = {"crew/A: pending", "crew: accepted"}};
  // What a destruction leaves: only the owner-side entries. B's own request and the group record
  // both go, which is why each destruction case writes group_requests and groups once.
  const GroupState entries_left{.invitations = {"crew/C: accepted"},
                                .requests = {"crew/A: pending"}};
  // The removal keeps B's own request "crew: accepted" and adds a removal mark. The destructions
  // drop it instead, whether or not the service still knows the group.
  run({
      {.name = "a removal",
       .device = "B",
       .setup = [this] { owns("A"); joins("B"); },
       .before = upgraded,
       .step = handled("removal", "A"),
       .after = GroupState{.invitations = {"crew/C: accepted"},
                           .requests = {"crew/A: pending", "crew: accepted"},
                           .removals = {"crew"}},
       .writes = {{"groups", 1}, {"group_removals", 1}},
       .steps = {"B sync crew"}},
      {.name = "a destruction while the service knows the group",
       .device = "B",
       .setup = [this] { owns("A"); joins("B"); },
       .before = upgraded,
       .step = handled("destruction", "A"),
       .after = entries_left,
       .writes = {{"group_requests", 1}, {"groups", 1}},
       .steps = {"B sync crew"}},
      {.name = "a destruction once the service has forgotten the group",
       .device = "B",
       .before = upgraded,
       .step = handled("destruction", "A"),
       .after = entries_left,
       .writes = {{"group_requests", 1}, {"groups", 1}},
       .steps = {"B sync crew refused"}},
  });
}

// When the service cannot say whose the group is, a group held unmarked may be this node's: the
// handler fails with the service's error and nothing changes.
TEST_F(GroupMembership, AGroupThatMayBeThisNodesStaysWhenTheServiceDoesNotAnswer) {
  // Two ways the sync goes unanswered: an HTTP 503 with a plain-text body, and a well-formed reply
  // whose code is 3.
  const testing::Answer unanswered[]{
      {503, "busy", "text/plain"},
      testing::FakeBackend::backend_answer({{"valid", true}, {"code", 3}, {"msg", "busy"}}),
  };
  // Two answers times two packages gives four cases, and none of them expects a state change.
  std::vector<GroupCase> cases;
  for (const testing::Answer& answer : unanswered) {
    // The answer is copied into the lambda, because the setup runs later, after this loop
    // iteration's reference is gone.
    const auto unanswered_sync = [this, answer] {
      backend_.server().script("/group/function", answer);
    };
    for (const auto& [kind, sender] : {std::pair{"destruction", "C"}, std::pair{"removal", "A"}}) {
      // The expected error follows from the answer: status 503 gives "503 Server Error"; the
      // scripted code-3 reply gives "Code 3: busy".
      cases.push_back({.name = kind,
                       .device = "B",
                       .setup = unanswered_sync,
                       .before = {.groups = {"crew: GPU"}, .invitations = {"crew/A: accepted"}},
                       .step = handled(kind, sender),
                       .error = answer.status == 503 ? "503 Server Error" : "Code 3: busy"});
    }
  }
  // Runs the four cases built above.
  run(cases);
}

}  // namespace
}  // namespace velmora::model
