// velmora friends, friends add|remove|reject|ask ID, requests: this node's friends (the devices
// that may run jobs here) and the friend requests on their way.
#include <iostream>
#include <memory>

#include "velmora/cli/commands/commands.hpp"
#include "velmora/cli/commands/profile_table.hpp"
#include "velmora/cli/output.hpp"
#include "velmora/utils/text/json_parse.hpp"

namespace velmora::cli {
namespace {

// Sends one GET; with --json the whole answer is printed, otherwise only its friend_list array as
// a table.
int list_friends(Session& session) {
  const utils::Value answer = session.get("/getMyFriendList");
  if (session.json()) print_json(answer);
  else print_profiles(answer.at("friend_list"));
  return 0;
}

int list_requests(Session& session) {
  // Both lists are fetched before anything is printed, so a failed request throws before any
  // half-printed output.
  const utils::Value inbound = session.get("/getMyInboundRequestList");
  const utils::Value outbound = session.get("/getMyOutboundRequestList");
  if (session.json()) {
    print_json({{"inbound", inbound}, {"outbound", outbound}});
    return 0;
  }
  std::cout << "Asking this node for its friendship (velmora friends add ID accepts):\n";
  print_profiles(inbound.at("friend_list"));
  std::cout << "\nAsked by this node:\n";
  std::vector<Row> rows;
  // outbound_requests maps each device id to its profile as text, not as a JSON object.
  for (const auto& [id, text] : outbound.at("outbound_requests").items()) {
    // Each device's profile as JSON text, with the request's state.
    utils::Value profile;
    try {
      profile = utils::parse_json(text.get<std::string>());
    } catch (const std::exception&) {
      // A text that is not a string, or does not parse, still gives a row: the profile holds only
      // the id.
      profile = utils::Value{{"uuid", id}};
    }
    Row row = profile_row(profile);
    row.push_back(cell(profile, "invite_status"));
    rows.push_back(std::move(row));
  }
  // STATE is added to the header so the header matches the four cells of each row.
  print_table(profile_header({"STATE"}), rows);
  return 0;
}

// One action on a device: its route, what the command line says of it, and what is said once
// done.
struct FriendAction {
  const char* name;
  const char* route;
  const char* description;
  const char* done;
};

// Each entry becomes one friends subcommand posting {"uuid": ID} to its route, so adding an entry
// adds a command.
constexpr FriendAction kActions[] = {
    {"add", "/declareFriend",
     "Declare the device a friend: it may run jobs on this node (this also accepts its request)",
     "is a friend of this node"},
    {"remove", "/removeFriend", "Remove the device from this node's friends",
     "is no longer a friend of this node"},
    {"reject", "/rejectFriend", "Reject the device's friend request", "has its request rejected"},
    {"ask", "/sendFriendRequest", "Ask the device for its friendship",
     "is asked for its friendship"},
};

}  // namespace

void add_friend_commands(CLI::App& app, Commands& commands) {
  CLI::App* friends = app.add_subcommand(
      "friends", "List this node's friends, or add, remove, reject or ask one");
  // At most one action may follow "friends"; with none, the friends command itself runs and lists.
  friends->require_subcommand(0, 1);
  commands.push_back({friends, list_friends});
  for (const FriendAction& action : kActions) {
    // Each action gets its own string, so the IDs parsed for different subcommands are never
    // shared.
    auto device = std::make_shared<std::string>();
    CLI::App* command = friends->add_subcommand(action.name, action.description);
    command->add_option("ID", *device, "The device's id")->required();
    // The action is copied into the lambda; its strings are literals, so the pointers stay valid.
    commands.push_back({command, [device, action](Session& session) {
                          const utils::Value answer =
                              session.post(action.route, {{"uuid", *device}});
                          if (session.json()) print_json(answer);
                          else std::cout << "Device " << shown(*device) << " " << action.done << '\n';
                          return 0;
                        }});
  }

  // Added to the top-level app, not under friends, so it is run as "velmora requests".
  CLI::App* requests = app.add_subcommand(
      "requests", "List the friend requests to this node and those it sent, with their state");
  commands.push_back({requests, list_requests});
}

}  // namespace velmora::cli
