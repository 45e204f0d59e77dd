#include "velmora/model/packages/subject_table.hpp"

#include <algorithm>

#include "velmora/job/job_control.hpp"
#include "velmora/job/job_end.hpp"
#include "velmora/job/job_status.hpp"
#include "velmora/job/subjects.hpp"
#include "velmora/model/friends/friend_protocol.hpp"
#include "velmora/model/friends/friend_subjects.hpp"
#include "velmora/model/groups/group_protocol.hpp"
#include "velmora/model/groups/group_subjects.hpp"
#include "velmora/model/jobs/job_road.hpp"
#include "velmora/model/module_log.hpp"

namespace velmora::model {
namespace {

using utils::Bytes;

// The binders, one a shape of handler. Everything a handler is given is read here, on the
// dispatching thread, before the handler's thread exists. The friend and the group handlers each
// take their protocol's lock: they wait for it in a line of their own, not at work.
constexpr std::string_view kFriendsLine = "friends";
constexpr std::string_view kGroupsLine = "groups";

// A friend handler: the sender alone.
template <void (FriendProtocol::*handle)(const Bytes&)>
BoundHandler friend_package(const PackageHandlers& handlers, const PackageArguments& package,
                            std::string_view) {
  return {std::string(kFriendsLine),
          [&friends = handlers.friends, origin = package.origin] { (friends.*handle)(origin); }};
}

// A group handler: the sender and the group.
template <void (GroupProtocol::*handle)(const Bytes&, const std::string&)>
BoundHandler group_package(const PackageHandlers& handlers, const PackageArguments& package,
                           std::string_view) {
  return {std::string(kGroupsLine),
          [&groups = handlers.groups, origin = package.origin,
           group = label_text(package.label, "group")] { (groups.*handle)(origin, group); }};
}

// An answer to an invitation or a request: the sender, the group and the row's answer word.
template <void (GroupProtocol::*handle)(const Bytes&, const std::string&, bool)>
BoundHandler group_answer(const PackageHandlers& handlers, const PackageArguments& package,
                          std::string_view word) {
  return {std::string(kGroupsLine),
          [&groups = handlers.groups, origin = package.origin,
           group = label_text(package.label, "group"),
           accepted = word == "accept"] { (groups.*handle)(origin, group, accepted); }};
}

// The job packages run in line with the job's other packages: one taken twice finds the first
// one landed, its updates come in their order, repeated results find the first ones filed, and a
// control comes after the submission it follows.

// A control of a launch or a landing: the sender, the job and the control.
template <void (JobRoad::*handle)(const Bytes&, const std::string&, job::Control),
          job::Control control>
BoundHandler job_control(const PackageHandlers& handlers, const PackageArguments& package,
                         std::string_view) {
  std::string job_id = label_text(package.label, "job_id");
  return {job_id, [&jobs = handlers.jobs, origin = package.origin, job_id] {
            (jobs.*handle)(origin, job_id, control);
          }};
}

// The rows of a control's subjects, as its row names them.
template <job::Control control>
constexpr SubjectRow launch_control() {
  return {job::control_row(control).launch_subject,
          job_control<&JobRoad::handle_control_launch, control>};
}
template <job::Control control>
constexpr SubjectRow landing_control() {
  return {job::control_row(control).landing_subject,
          job_control<&JobRoad::handle_control_landing, control>};
}

BoundHandler job_submission(const PackageHandlers& handlers, const PackageArguments& package,
                            std::string_view) {
  std::string job_id = label_text(package.label, "job_id");
  return {job_id, [&jobs = handlers.jobs, origin = package.origin, job_id,
                   job_name = label_text(package.label, "job_name"), folder = *package.attachment] {
            jobs.handle_job_submission(origin, job_id, job_name, folder);
          }};
}

// The ending a job update carries after its status; none from a node that sends none. One that
// cannot be read, or comes with a status other than "Complete" and "Stopped", is left out, with a
// warning: the status is taken all the same.
std::optional<job::Ending> update_ending(const PackageArguments& package,
                                         const std::string& job_id, std::string_view status) {
  try {
    std::optional<job::Ending> ending = job::ending_of_label(package.label);
    if (ending && status != job::status::kComplete && status != job::status::kStopped)
      throw utils::ValueError(
          "\"exit_code\" and \"end\" come with no status but \"Complete\" and \"Stopped\"");
    return ending;
  } catch (const utils::ValueError& e) {
    LOG.warning("Ignored the end of job %s reported by %s: %s", job_id,
                utils::b2s(package.origin), e.what());
    return std::nullopt;
  }
}

BoundHandler job_update(const PackageHandlers& handlers, const PackageArguments& package,
                        std::string_view) {
  std::string job_id = label_text(package.label, "job_id");
  std::string status = label_text(package.label, "status");
  std::optional<job::Ending> ending = update_ending(package, job_id, status);
  return {job_id, [&jobs = handlers.jobs, origin = package.origin, job_id,
                   status = std::move(status), ending] {
            jobs.handle_job_update(origin, job_id, status, ending);
          }};
}

BoundHandler job_results(const PackageHandlers& handlers, const PackageArguments& package,
                         std::string_view) {
  std::string job_id = label_text(package.label, "job_id");
  return {job_id,
          [&jobs = handlers.jobs, origin = package.origin, job_id, folder = *package.attachment] {
            jobs.handle_job_results(origin, job_id, folder);
          }};
}

}  // namespace

const std::array<SubjectRow, 23> kSubjectTable{{
    {job::subject::kJobSubmission, job_submission, "", true},
    {job::subject::kJobUpdate, job_update},
    {job::subject::kJobResults, job_results, "", true},
    // Sent by no operation of the system; handled all the same.
    launch_control<job::Control::stop>(),
    launch_control<job::Control::start>(),
    launch_control<job::Control::pause>(),
    launch_control<job::Control::unpause>(),
    landing_control<job::Control::stop>(),
    landing_control<job::Control::start>(),
    landing_control<job::Control::pause>(),
    landing_control<job::Control::unpause>(),
    {subject::kFriendRequest, friend_package<&FriendProtocol::handle_friend_request>},
    {subject::kFriendAccept, friend_package<&FriendProtocol::handle_friend_accept>},
    {subject::kFriendReject, friend_package<&FriendProtocol::handle_friend_reject>},
    {subject::kFriendRemove, friend_package<&FriendProtocol::handle_friend_remove>},
    {subject::kGroupDestruction, group_package<&GroupProtocol::handle_group_destruction>},
    {subject::kGroupInvitation, group_package<&GroupProtocol::handle_group_invitation>},
    {subject::kGroupInvitationAccept,
     group_answer<&GroupProtocol::handle_group_invitation_response>, "accept"},
    {subject::kGroupInvitationReject,
     group_answer<&GroupProtocol::handle_group_invitation_response>, "reject"},
    {subject::kGroupRequest, group_package<&GroupProtocol::handle_group_request>},
    {subject::kGroupRequestAccept, group_answer<&GroupProtocol::handle_group_request_response>,
     "accept"},
    {subject::kGroupRequestReject, group_answer<&GroupProtocol::handle_group_request_response>,
     "reject"},
    {subject::kGroupRemoval, group_package<&GroupProtocol::handle_group_removal>},
}};

const SubjectRow* find_subject(std::string_view subject) {
  const auto row = std::find_if(kSubjectTable.begin(), kSubjectTable.end(),
                                [&](const SubjectRow& each) { return each.subject == subject; });
  return row == kSubjectTable.end() ? nullptr : &*row;
}

std::string label_text(const utils::Value& label, std::string_view name) {
  const auto member = label.find(name);
  if (member == label.end() || !member->is_string())
    throw MalformedLabel("no text '" + std::string(name) + "'");
  return member->get<std::string>();
}

}  // namespace velmora::model
