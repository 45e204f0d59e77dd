// The device list: reading entries into a table, and the swap of the client's table.
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "backend_fixture.hpp"
#include "velmora/networking/device_list.hpp"
#include "velmora/networking/request_frame.hpp"
#include "velmora/utils/runtime/log.hpp"
#include "velmora/utils/text/json_parse.hpp"
#include "velmora/utils/text/literal_text.hpp"

namespace velmora::networking {
namespace {

using testing::FakeBackend;

// The list of the "users_dict" given as JSON text.
DeviceList read_text(std::string text, const DeviceList* previous = nullptr) {
  utils::JsonReader reader;
  return read_device_list(reader.read(text), previous);
}

DeviceList read_list(const Value& users, const DeviceList* previous = nullptr) {
  return read_text(users.dump(), previous);
}

Value entry(const std::string& id, const sealcraft::PublicKey& key, const Value& profile,
            const std::string& status = "ONLINE") {
  return {{"userid", id},
          {"public_key", utils::b2s(key.export_())},
          {"status", status},
          {"name", "host-" + id.substr(0, 4)},
          {"profile", utils::literal_text(profile)},
          {"extra", "not read"}};
}

TEST(DeviceTable, ReadsEveryEntryInOrderALaterDuplicateReplacingTheFirst) {
  const Value profile = {{"uuid", kDeviceId}, {"nested", {{"n", 1.5}, {"l", {true, nullptr}}}}};
  const Value users = {entry(kDeviceId, *node_keys().second, profile),
                       entry(kPeerId, *peer_keys().second, Value::object(), "OFFLINE"),
                       entry(kDeviceId, *peer_keys().second, {{"second", "é"}})};
  const DeviceTable table = read_list(users).table;
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.begin()->first, utils::Bytes(std::string_view(kDeviceId)));
  const device::Device& first = table.begin()->second;
  EXPECT_EQ(first.info(), (Value{{"second", "é"}}));
  EXPECT_EQ(first.public_key()->export_(), peer_keys().second->export_());
  const device::Device& peer = table.find(utils::Bytes(std::string_view(kPeerId)))->second;
  EXPECT_EQ(peer.status(), device::DeviceStatus::OFFLINE);
  EXPECT_EQ(peer.name(), "host-9a8b");
  EXPECT_EQ(peer.id(), utils::Bytes(std::string_view(kPeerId)));
  EXPECT_EQ(read_list(Value::array({entry(kPeerId, *peer_keys().second, profile)}))
                .table.begin()->second.info(),
            profile);
  EXPECT_TRUE(read_list(Value::array()).table.empty());

  // Of a member given twice, the last counts, as in a mapping read whole.
  std::string twice = Value::array({entry(kPeerId, *peer_keys().second, profile)}).dump();
  twice.insert(twice.find("\"status\""), "\"status\": \"AWAY\", \"name\": \"first\", ");
  twice.insert(twice.rfind('}'), ", \"name\": \"last\"");
  EXPECT_EQ(read_text(twice).table.begin()->second.name(), "last");
}

// An entry that cannot be read is left out, named by its "userid" text (cut short) or, without
// one, by its position, with the member and what is wrong with it; the entries around it make the
// table. Only a "users_dict" that is no list fails the whole reading.
TEST(DeviceTable, AnUnreadableEntryIsLeftOutAndTheOthersMakeTheTable) {
  const auto with = [](const std::string& userid, const char* key, const Value& value) {
    Value changed = entry(userid, *peer_keys().second, Value::object());
    if (value.is_discarded())
      changed.erase(key);
    else
      changed[key] = value;
    return changed;
  };
  const Value missing(Value::value_t::discarded);
  const std::string long_id(300, 'x');
  struct Case {
    Value entry;
    std::optional<std::string> userid;
    std::string reason;  // its beginning
  };
  const Case cases[] = {
      {with("no-profile", "profile", missing), "no-profile", "\"profile\" is missing"},
      {with("", "userid", missing), std::nullopt, "\"userid\" is missing"},
      {with("", "userid", 7), std::nullopt, "\"userid\" is a int, not text"},
      {with("", "userid", "\u0100"), "\u0100", "\"userid\": code point"},
      {with("text-key", "public_key", 5), "text-key", "\"public_key\" is a int, not text"},
      {with("not-der", "public_key", "not der"), "not-der", "\"public_key\": "},
      {with("away", "status", "AWAY"), "away", "\"status\": 'AWAY' is not a valid DeviceStatus"},
      {with("no-name", "name", nullptr), "no-name", "\"name\" is a NoneType, not text"},
      {with("call", "profile", "__import__('os')"), "call", "\"profile\": malformed literal"},
      {with("inf", "profile", "{'x': inf}"), "inf", "\"profile\": "},
      {"an entry", std::nullopt, "it is a str, not a dict"},
      {with(long_id, "status", "AWAY"), std::string(100, 'x') + "...", "\"status\": "},
      {with("a\nb", "status", std::string(300, 'A')),
       "a\nb", "\"status\": '" + std::string(189, 'A') + "..."},
  };
  Value users = Value::array({entry(kDeviceId, *node_keys().second, Value::object())});
  for (const Case& bad : cases) users.push_back(bad.entry);
  users.push_back(entry(kPeerId, *peer_keys().second, Value::object()));

  const DeviceList list = read_list(users);
  ASSERT_EQ(list.table.size(), 2u);
  EXPECT_EQ(list.table.begin()->first, utils::Bytes(std::string_view(kDeviceId)));
  EXPECT_EQ(std::next(list.table.begin())->first, utils::Bytes(std::string_view(kPeerId)));
  EXPECT_EQ(list.left_out_count, std::size(cases));
  ASSERT_EQ(list.left_out.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const LeftOutEntry& left_out = list.left_out[i];
    EXPECT_EQ(left_out.userid, cases[i].userid) << i;
    EXPECT_EQ(left_out.position, i + 1);
    EXPECT_TRUE(left_out.reason.starts_with(cases[i].reason)) << left_out.reason;
  }
  EXPECT_EQ(list.left_out.back().reason.size(), 200u + 3) << "cut short";
  EXPECT_THROW(read_list(Value::object()), utils::TypeError);
}

TEST(DeviceTable, AnUnchangedDeviceIsTakenOverAndAChangedOneReadAgain) {
  const Value profile = {{"uuid", kPeerId}};
  const Value users = {entry(kDeviceId, *node_keys().second, profile),
                       entry(kPeerId, *peer_keys().second, profile)};
  const DeviceList first = read_list(users);
  const utils::Bytes mine_id(std::string_view{kDeviceId});
  const utils::Bytes peer_id(std::string_view{kPeerId});

  Value next = users;
  next[0]["status"] = "OFFLINE";
  next[0]["name"] = "renamed";
  next[1]["profile"] = utils::literal_text(Value{{"uuid", kPeerId}, {"new", true}});
  const DeviceList second = read_list(next, &first);
  const auto& mine = second.table.find(mine_id)->second;
  const auto& mine_before = first.table.find(mine_id)->second;
  EXPECT_EQ(mine.public_key(), mine_before.public_key());  // the same key object
  EXPECT_EQ(mine.profile_text(), mine_before.profile_text());  // the same text
  EXPECT_EQ(mine.status(), device::DeviceStatus::OFFLINE);
  EXPECT_EQ(mine.name(), "renamed");
  const auto& peer = second.table.find(peer_id)->second;
  EXPECT_EQ(peer.info(), (Value{{"uuid", kPeerId}, {"new", true}}));

  next[0]["public_key"] = utils::b2s(peer_keys().second->export_());
  const DeviceList third = read_list(next, &second);
  EXPECT_EQ(third.table.find(mine_id)->second.public_key()->export_(),
            peer_keys().second->export_());
}

// An entry left out is remembered by its bytes: while they stay, the next reading leaves it out
// as before without reading it (the reason here is the one the last reading gave, not one read
// again); once they change, it is read again.
TEST(DeviceTable, AnEntryLeftOutIsNotReadAgainWhileItsBytesStay) {
  Value users = {entry(kPeerId, *peer_keys().second, Value::object()),
                 entry("not-der", *peer_keys().second, Value::object()),
                 entry("not-der", *peer_keys().second, Value::object())};
  users[1]["public_key"] = "not der";
  users[2]["public_key"] = "not der";
  const DeviceList first = read_list(users);
  ASSERT_EQ(first.left_out.size(), 2u);
  EXPECT_EQ(first.left_out_digests.size(), 1u) << "the same bytes twice, remembered once";
  DeviceList remembered = first;
  for (LeftOutEntry& left_out : remembered.left_out) left_out.reason = "as remembered";

  users[0]["name"] = "renamed";
  users.insert(users.begin(), entry(kDeviceId, *node_keys().second, Value::object()));
  const DeviceList second = read_list(users, &remembered);
  EXPECT_EQ(second.table.size(), 2u);
  ASSERT_EQ(second.left_out.size(), 2u);
  EXPECT_EQ(second.left_out[0].reason, "as remembered");
  EXPECT_EQ(second.left_out[0].userid, "not-der");
  EXPECT_EQ(second.left_out[1].position, 3u);
  EXPECT_EQ(second.left_out_digests, first.left_out_digests);

  users[3]["profile"] = "{'changed': 1}";
  const DeviceList third = read_list(users, &second);
  ASSERT_EQ(third.left_out.size(), 2u);
  EXPECT_EQ(third.left_out[0].reason, "as remembered");
  EXPECT_TRUE(third.left_out[1].reason.starts_with("\"public_key\": ")) << "read again";
  EXPECT_EQ(third.left_out_digests.size(), 2u);
}

// Every entry left out is remembered, far past the hundred named, whatever their number: the
// next reading leaves them all out without reading them.
TEST(DeviceTable, EveryEntryLeftOutIsRemembered) {
  constexpr std::size_t kLeftOut = 1'000;
  Value users = Value::array();
  for (std::size_t i = 0; i < kLeftOut; ++i) {
    users.push_back(entry("bad-" + std::to_string(i), *peer_keys().second, Value::object()));
    users.back()["public_key"] = "not der";
  }
  const DeviceList first = read_list(users);
  EXPECT_EQ(first.left_out_count, kLeftOut);
  EXPECT_EQ(first.left_out_digests.size(), kLeftOut);
  DeviceList remembered = first;
  for (LeftOutEntry& left_out : remembered.left_out) left_out.reason = "as remembered";
  remembered.left_out.resize(DeviceList::kNamedLeftOut - 1);  // the last named is read again
  const DeviceList second = read_list(users, &remembered);
  EXPECT_EQ(second.left_out_count, kLeftOut);
  ASSERT_EQ(second.left_out.size(), DeviceList::kNamedLeftOut);
  EXPECT_TRUE(second.left_out.back().reason.starts_with("\"public_key\": "));
  EXPECT_EQ(second.left_out_digests, first.left_out_digests);
}

// Of an answer, the entries past the bound are not read, a device among them too: only counted,
// and warned of once for each number.
TEST(DeviceTable, EntriesPastTheBoundAreCountedNotRead) {
  Value users = Value::array();
  for (const char* id : {"a", "b", "c", "d"}) {
    users.push_back(entry(id, *peer_keys().second, Value::object()));
    users.back()["public_key"] = "not der";
  }
  users.push_back(entry(kPeerId, *peer_keys().second, Value::object()));
  utils::JsonReader reader;
  std::string text = users.dump();
  const DeviceList list = read_device_list(reader.read(text), nullptr, 3);
  EXPECT_EQ(list.left_out_count, 3u);
  EXPECT_EQ(list.left_out_digests.size(), 3u);
  EXPECT_EQ(list.unread_count, 2u);
  EXPECT_TRUE(list.table.empty());

  const utils::log::LogCapture log("velmora.networking");
  warn_of_left_out(list, &list);
  EXPECT_TRUE(log.messages().empty());
  DeviceList fewer = list;
  fewer.unread_count = 1;
  warn_of_left_out(list, &fewer);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"WARNING:velmora.networking:2 device list entries past the "
                                     "first 1000000 not read"});
}

class DeviceListUpdate : public BackendFixture {
 protected:
  DeviceListUpdate() : network_(make_network()) {}
  std::unique_ptr<Network> network_;
};

TEST_F(DeviceListUpdate, RegisteredDevicesComeBackWithTheirProfilesAndStatus) {
  const auto peer = make_peer_network();
  network_->register_(*device_);
  Value registered = device_->info();
  registered.erase("password");  // the fake serves no password
  peer->register_(*peer_device_);
  peer->set_status(device::DeviceStatus::ONLINE);

  network_->update_devices();
  const auto table = network_->devices();
  ASSERT_EQ(table->size(), 2u);  // this node's own device is listed too
  const device::Device& mine = table->begin()->second;
  EXPECT_EQ(mine.id(), device_->uuid());
  EXPECT_EQ(mine.status(), device::DeviceStatus::OFFLINE);
  EXPECT_EQ(mine.info(), sorted_members(registered));  // members travel sorted
  EXPECT_EQ(mine.public_key()->export_(), node_keys().second->export_());
  const device::Device& other = table->find(peer_device_->uuid())->second;
  EXPECT_EQ(other.status(), device::DeviceStatus::ONLINE);
  EXPECT_EQ(other.name(), peer_device_->hostname());
}

// An answer whose "users_dict" is missing or no list fails whole, and the table in force stays.
TEST_F(DeviceListUpdate, SendsTheGroupIdAndKeepsTheTableForAnAnswerWithoutAList) {
  backend_.server().script("/list/users", FakeBackend::backend_answer(
      {{"valid", true}, {"code", 0}, {"msg", "OK"},
       {"users_dict", Value::array({entry(kPeerId, *peer_keys().second, Value::object())})}}));
  network_->update_devices();
  const auto first = network_->devices();
  ASSERT_EQ(first->size(), 1u);

  backend_.server().script("/list/users", FakeBackend::backend_answer(
      {{"valid", true}, {"code", 0}, {"msg", "OK"}}));
  EXPECT_THROW(network_->update_devices("g7"), utils::KeyError);
  EXPECT_EQ(utils::parse_json(requests_to("/list/users").back().body)["groupid"], "g7");
  EXPECT_EQ(network_->devices(), first);

  backend_.server().script("/list/users", FakeBackend::backend_answer(
      {{"valid", true}, {"code", 0}, {"msg", "OK"},
       {"users_dict", {{"0", entry(kDeviceId, *node_keys().second, Value::object())}}}}));
  EXPECT_THROW(network_->update_devices(std::nullopt), utils::TypeError);
  EXPECT_TRUE(utils::parse_json(requests_to("/list/users").back().body)["groupid"].is_null());
  EXPECT_EQ(network_->devices(), first);

  network_->update_devices();  // nothing registered at the fake: an empty list
  EXPECT_TRUE(network_->devices()->empty());
  EXPECT_EQ(device_->info()["groupid"], "0");
}

// An entry left out is warned of once, by its userid escaped or, without one, by its position:
// not again while later answers list it, changed or not; a new one is warned of when it comes.
TEST_F(DeviceListUpdate, AnEntryLeftOutIsWarnedOfOnce) {
  const utils::log::LogCapture log("velmora.networking");
  const auto answer = [](const Value& users) {
    return FakeBackend::backend_answer(
        {{"valid", true}, {"code", 0}, {"msg", "OK"}, {"users_dict", users}});
  };
  Value users = {entry(kPeerId, *peer_keys().second, Value::object()),
                 entry("forged\nWARNING:velmora:line", *peer_keys().second, Value::object(),
                       "AWAY"),
                 entry(kDeviceId, *node_keys().second, Value::object())};
  users[2].erase("userid");
  backend_.server().script("/list/users", answer(users), 2);
  network_->update_devices();
  network_->update_devices();
  ASSERT_EQ(network_->devices()->size(), 1u);
  users[0]["name"] = "renamed";
  backend_.server().script("/list/users", answer(users));
  network_->update_devices();
  EXPECT_EQ(network_->devices()->begin()->second.name(), "renamed");
  const std::vector<std::string> warnings = {
      "WARNING:velmora.networking:Device list entry of userid 'forged\\nWARNING:velmora:line' "
      "left out: \"status\": 'AWAY' is not a valid DeviceStatus",
      "WARNING:velmora.networking:Device list entry users_dict[2], without a readable userid, "
      "left out: \"userid\" is missing"};
  EXPECT_EQ(log.messages(), warnings);

  users.push_back(entry("late", *peer_keys().second, Value::object(), "LATE"));
  backend_.server().script("/list/users", answer(users), 2);
  network_->update_devices();
  network_->update_devices();
  ASSERT_EQ(log.messages().size(), 3u);
  EXPECT_EQ(log.messages().back(),
            "WARNING:velmora.networking:Device list entry of userid 'late' left out: \"status\": "
            "'LATE' is not a valid DeviceStatus");
}

// Past the first hundred entries left out, which are named, one line counts the rest, again only
// when their number changes.
TEST_F(DeviceListUpdate, EntriesLeftOutPastTheHundredNamedAreCounted) {
  const utils::log::LogCapture log("velmora.networking");
  const auto answer = [](int left_out, const std::string& name) {
    Value users = Value::array({entry(kPeerId, *peer_keys().second, Value::object())});
    users[0]["name"] = name;
    for (int i = 0; i < left_out; ++i) users.push_back({{"userid", "bad-" + std::to_string(i)}});
    return FakeBackend::backend_answer(
        {{"valid", true}, {"code", 0}, {"msg", "OK"}, {"users_dict", users}});
  };
  backend_.server().script("/list/users", answer(103, "first"));
  network_->update_devices();
  ASSERT_EQ(log.messages().size(), 101u);
  EXPECT_EQ(log.messages()[99],
            "WARNING:velmora.networking:Device list entry of userid 'bad-99' left out: "
            "\"public_key\" is missing");
  EXPECT_EQ(log.messages()[100],
            "WARNING:velmora.networking:3 more device list entries left out, not named one by one");
  backend_.server().script("/list/users", answer(103, "other"));
  network_->update_devices();
  EXPECT_EQ(log.messages().size(), 101u);
  backend_.server().script("/list/users", answer(104, "other"));
  network_->update_devices();
  ASSERT_EQ(log.messages().size(), 102u);
  EXPECT_EQ(log.messages()[101],
            "WARNING:velmora.networking:4 more device list entries left out, not named one by one");
  EXPECT_EQ(network_->devices()->size(), 1u);
}

// An answer identical to the last one keeps the table in force; any change is read, also one
// that leaves the answer's size as it was.
TEST_F(DeviceListUpdate, AnIdenticalAnswerIsNotReadAgain) {
  const auto answer = [](const char* status, const char* name) {
    Value peer = entry(kPeerId, *peer_keys().second, Value::object());
    peer["status"] = status;
    peer["name"] = name;
    return FakeBackend::backend_answer(
        {{"valid", true}, {"code", 0}, {"msg", "OK"}, {"users_dict", Value::array({peer})}});
  };
  backend_.server().script("/list/users", answer("ONLINE", "first"), 2);
  network_->update_devices();
  const auto first = network_->devices();
  network_->update_devices();
  EXPECT_EQ(network_->devices(), first);

  const auto same_size = answer("ONLINE", "other");
  ASSERT_EQ(same_size.body.size(), answer("ONLINE", "first").body.size());
  backend_.server().script("/list/users", same_size);
  network_->update_devices();
  EXPECT_NE(network_->devices(), first);
  EXPECT_EQ(network_->devices()->begin()->second.name(), "other");

  backend_.server().script("/list/users", answer("OFFLINE", "other"));
  network_->update_devices();
  EXPECT_EQ(network_->devices()->begin()->second.status(), device::DeviceStatus::OFFLINE);

  // A refusal is never taken for the list, however often it comes.
  const auto refusal = FakeBackend::backend_answer({{"valid", false}, {"code", 4}, {"msg", "no"}});
  backend_.server().script("/list/users", refusal, 2);
  EXPECT_THROW(network_->update_devices(), ValidityError);
  EXPECT_THROW(network_->update_devices(), ValidityError);
}

// Only a plain success is read straight from the answer; any other goes the way of every signed
// request: a warning for "valid" false with a code of zero, then the list read all the same.
TEST_F(DeviceListUpdate, AnAnswerThatWarnsIsReadAndOneThatIsNoMappingRefused) {
  const utils::log::LogCapture log("velmora.networking");
  backend_.server().script("/list/users", FakeBackend::backend_answer(
      {{"valid", false}, {"code", 0}, {"msg", "stale"},
       {"users_dict", Value::array({entry(kPeerId, *peer_keys().second, Value::object())})}}));
  network_->update_devices();
  EXPECT_EQ(network_->devices()->size(), 1u);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_NE(log.messages().front().find("stale"), std::string::npos);

  backend_.server().script("/list/users", {200, "[1, 2]"});
  EXPECT_THROW(network_->update_devices(), utils::TypeError);
  EXPECT_EQ(network_->devices()->size(), 1u);
}

}  // namespace
}  // namespace velmora::networking
