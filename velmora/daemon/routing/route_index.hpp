#pragma once
// The index of the local API: its 51 routes in registration order, each with its one method, the
// name of its handler, whether the endpoint guard wraps it and the members of its JSON body. A
// route's row is the one place its body members are named: its handler reduces the body to them
// (validate_data.hpp) and the README's table of routes is held to the rows by a test. Immutable;
// read from any thread.

#include <array>
#include <string_view>

#include "velmora/daemon/routing/body_members.hpp"
#include "velmora/job/job_control.hpp"

namespace velmora::daemon {

enum class Method { kGet, kPost };

struct Route {
  std::string_view path;     // matched exactly, after percent-decoding
  Method method;             // a GET route also answers HEAD; every route answers OPTIONS
  std::string_view handler;  // the endpoint's name: the path without "/", but for the job controls,
                             // whose endpoints bear their subjects' names ("stop_launch")
  bool guarded;              // behind the endpoint guard
  BodyMembers body;          // what its handler takes of the JSON body; {} when it reads none
};

// The route of a control of a launch (a landing), from the control's row.
constexpr Route launch_control_route(job::Control control) {
  const job::ControlRow& row = job::control_row(control);
  return {row.launch_route, Method::kPost, row.launch_subject, true, {{"job_id", Conversion::text}}};
}
constexpr Route landing_control_route(job::Control control) {
  const job::ControlRow& row = job::control_row(control);
  return {row.landing_route, Method::kPost, row.landing_subject, true,
          {{"job_id", Conversion::text}}};
}

inline constexpr auto ROUTES = [] {
  using enum Method;
  using enum Conversion;
  return std::to_array<Route>({
      {"/identify_token", kPost, "identify_token", false, {{"access_token", text}}},
      {"/backend", kGet, "backend", false, {}},
      {"/authenticate", kPost, "authenticate", false, {{"refresh_token", text}}},
      {"/upload_log", kPost, "upload_log", true, {{"log_path", text}}},
      {"/register", kPost, "register", true, {}},
      {"/refreshUserData", kPost, "refreshUserData", true, {}},
      {"/startThreads", kPost, "startThreads", true, {}},
      {"/killThreads", kPost, "killThreads", true, {}},
      {"/pauseThreads", kPost, "pauseThreads", true, {}},
      {"/unpauseThreads", kPost, "unpauseThreads", true, {}},
      {"/getDeviceList", kGet, "getDeviceList", true, {}},
      {"/getMyUUID", kGet, "getMyUUID", true, {}},
      {"/getMyName", kGet, "getMyName", true, {}},
      {"/getCurrentUser", kGet, "getCurrentUser", true, {}},
      {"/getMyGroups", kGet, "getMyGroups", true, {}},
      {"/clearMyJobHistory", kGet, "clearMyJobHistory", true, {}},
      {"/clearMyWorkHistory", kGet, "clearMyWorkHistory", true, {}},
      {"/getMyFriendList", kGet, "getMyFriendList", true, {}},
      {"/getMyOutboundRequestList", kGet, "getMyOutboundRequestList", true, {}},
      {"/getMyInboundRequestList", kGet, "getMyInboundRequestList", true, {}},
      {"/outboundGroupInvitations", kGet, "outboundGroupInvitations", true, {}},
      {"/inboundGroupInvitations", kGet, "inboundGroupInvitations", true, {}},
      {"/outboundGroupRequests", kGet, "outboundGroupRequests", true, {}},
      {"/inboundGroupRequests", kGet, "inboundGroupRequests", true, {}},
      {"/groupRemovals", kGet, "groupRemovals", true, {}},
      {"/declareFriend", kPost, "declareFriend", true, {{"uuid", text}}},
      {"/rejectFriend", kPost, "rejectFriend", true, {{"uuid", text}}},
      {"/removeFriend", kPost, "removeFriend", true, {{"uuid", text}}},
      {"/createGroup", kPost, "createGroup", true, {{"gName", text}, {"desc", text}}},
      {"/destroyGroup", kPost, "destroyGroup", true, {{"gName", text}}},
      {"/groupMemberInfo", kPost, "groupMemberInfo", true, {{"gName", text}}},
      {"/groupOwnerInfo", kPost, "groupOwnerInfo", true, {{"gName", text}}},
      {"/inviteUserToGroup", kPost, "inviteUserToGroup", true, {{"gName", text}, {"uuid", text}}},
      {"/respondToGroupInvitation", kPost, "respondToGroupInvitation", true,
       {{"gName", text}, {"accept", truth}}},
      {"/requestToJoinGroup", kPost, "requestToJoinGroup", true, {{"gName", text}}},
      {"/respondToGroupRequest", kPost, "respondToGroupRequest", true,
       {{"gName", text}, {"uuid", text}, {"accept", truth}}},
      {"/leaveGroup", kPost, "leaveGroup", true, {{"gName", text}}},
      {"/removeGroupMember", kPost, "removeGroupMember", true, {{"gName", text}, {"uuid", text}}},
      {"/sendDockerizedApp", kPost, "sendDockerizedApp", true, {{"dir", text}, {"uuid", text}}},
      launch_control_route(job::Control::stop),
      launch_control_route(job::Control::start),
      launch_control_route(job::Control::pause),
      launch_control_route(job::Control::unpause),
      landing_control_route(job::Control::stop),
      landing_control_route(job::Control::start),
      landing_control_route(job::Control::pause),
      landing_control_route(job::Control::unpause),
      {"/sendFriendRequest", kPost, "sendFriendRequest", true, {{"uuid", text}}},
      {"/getMyWorkHistory", kGet, "getMyWorkHistory", true, {}},
      {"/getMyJobHistory", kGet, "getMyJobHistory", true, {}},
      {"/unregister", kPost, "unregister", true, {}},
  });
}();

// The route at exactly that path, or null.
const Route* find_route(std::string_view path) noexcept;

// The route whose handler is named handler ("getMyUUID", "stop_launch"); std::logic_error when
// none is.
const Route& route_named(std::string_view handler);

// Whether the route answers that request method (HEAD on a GET route; not OPTIONS, which the
// dispatcher answers itself).
bool serves_method(const Route& route, std::string_view method) noexcept;

// The methods the route answers, for an "Allow" header: "GET, HEAD, OPTIONS" or "OPTIONS, POST".
std::string_view allowed_methods(const Route& route) noexcept;

}  // namespace velmora::daemon
