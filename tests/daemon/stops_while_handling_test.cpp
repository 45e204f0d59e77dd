// velmorad stopped three times while a group invitation's handler waits on the group service,
// then started a fourth time with the service answering. An ordinary stop (SIGINT, SIGTERM) is no
// death of the handler: the invitation is recorded at the fourth start. A kill (SIGKILL) while the
// handler is at work is: after three, the package is set aside, named in a warning, never handed
// on.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "api_fixture.hpp"
#include "testing/eventually.hpp"
#include "testing/fakes/token_minter.hpp"
#include "testing/files/file_tree.hpp"
#include "testing/processes/velmorad_process.hpp"
#include "tests/networking/backend_fixture.hpp"
#include "velmora/networking/inbox/inbox.hpp"
#include "velmora/utils/text/json_parse.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::daemon {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using utils::Value;

constexpr const char* kGroupPath = "/group/function";
constexpr int kStops = 3;

struct Stop {
  const char* name;
  int signal;
  int exit_status;       // as ChildProcess::wait_for_exit gives it
  bool counts_as_death;  // toward setting the package aside
};

void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }

const Stop kStopsTable[] = {
    {"Interrupted", SIGINT, 0, false},
    {"Terminated", SIGTERM, 0, false},
    {"Killed", SIGKILL, -SIGKILL, true},
};

class StopsWhileAHandlerWaits : public networking::BackendFixture,
                                public ::testing::WithParamInterface<Stop> {
 protected:
  StopsWhileAHandlerWaits() { idp_->set_user(token_, networking::kUser); }

  // velmorad in the working folder, logged in (registered the first time) and polling every
  // second.
  void start() {
    // The last one's output files go with it: gone first, so that they are not this one's.
    client_.reset();
    velmorad_.reset();
    // A stop may cut off what still runs at its deadline, leaving threads unjoined on purpose.
    const char* sanitizer_options = std::getenv("TSAN_OPTIONS");
    velmorad_ = std::make_unique<testing::VelmoradProcess>(
        VELMORAD_PATH,
        std::vector<std::string>{"--backend", backend_.url(), "--filepoll", "1", "--devpoll", "1"},
        work_, folder_.path() / "node-tmp",
        std::map<std::string, std::string>{
            {"VELMORA_IDP_DOMAIN", idp_->domain()},
            {"VELMORA_CA_FILE", tls_.cert.string()},
            {"VELMORA_API_AUDIENCE", kAudience},
            {"TSAN_OPTIONS", std::string(sanitizer_options ? sanitizer_options : "") +
                                 " report_thread_leaks=0"},
            {"no_proxy", "127.0.0.1,localhost"},
            {"NO_PROXY", "127.0.0.1,localhost"}});
    client_ = velmorad_->client();
    ASSERT_EQ(post("/authenticate", {{"refresh_token", networking::kRefreshToken}}).at("success"),
              true)
        << velmorad_->log();
    if (id_.empty()) {
      ASSERT_EQ(post("/register").at("success"), true) << velmorad_->log();
      id_ = get("/getMyUUID").at("myuuid");
    }
    ASSERT_EQ(post("/startThreads").at("success"), true) << velmorad_->log();
  }

  Value get(const std::string& path) { return body_of(client_->Get(path, bearer())); }
  Value post(const std::string& path, const Value& body = Value::object()) {
    return body_of(client_->Post(path, bearer(), body.dump(), "application/json"));
  }

  // The group service's "sync" calls of "crew" from the node so far, answered or held.
  int syncs() const {
    int count = 0;
    for (const testing::RecordedRequest& request : requests_to(kGroupPath)) {
      const Value body = utils::parse_json(request.body);
      count += body.value("uuid", "") == id_ && body.value("call", "") == "sync" &&
               body.value("group", "") == "crew";
    }
    return count;
  }

  // The inbox's record of the one package it was given, as its record book holds it.
  networking::KeptPackage record() const {
    const std::vector<networking::KeptPackage> records =
        networking::RecordBook::read(inbox_folder());
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? networking::KeptPackage() : records.at(0);
  }
  fs::path inbox_folder() const { return work_ / networking::kInboxFolderName; }

  fs::path work_ = folder_.path() / "node";
  std::string token_ = testing::TokenMinter().rs256(
      testing::TokenMinter::claims(idp_->domain(), kAudience, networking::kUser));
  std::unique_ptr<testing::VelmoradProcess> velmorad_;
  std::unique_ptr<httplib::SSLClient> client_;
  std::string id_;

 private:
  httplib::Headers bearer() const { return {{"Authorization", "Bearer " + token_}}; }
  static Value body_of(const httplib::Result& result) {
    if (!result) return Value{{"success", false}, {"msg", httplib::to_string(result.error())}};
    try {
      return utils::parse_json(result->body);
    } catch (const std::exception&) {
      return Value{{"success", false}, {"msg", result->body}};
    }
  }
};

TEST_P(StopsWhileAHandlerWaits, OnlyAnUncleanEndCountsAgainstTheInvitation) {
  const Stop& stop = GetParam();
  ASSERT_NO_FATAL_FAILURE(start());
  // The group's owner, another device, invites the node; the service holds every group call.
  const std::unique_ptr<networking::Network> owner = make_peer_network();
  owner->group_function("create", "crew", {}, "GPU");
  backend_.server().hold(kGroupPath);
  owner->send_pkg(id_, "group_invitation", {}, {{"group", "crew"}});

  for (int run = 1; run <= kStops; ++run) {
    // The handler is at work: its call waits at the service. An ordinary stop waits for it (its
    // call ends at its time limit, within the stop's grace, or the stop cuts it off); a kill ends
    // the node with the handler at work.
    ASSERT_TRUE(eventually([&] { return syncs() == run; })) << velmorad_->log();
    velmorad_->process().send_signal(stop.signal);
    ASSERT_EQ(velmorad_->process().wait_for_exit(), stop.exit_status) << velmorad_->log();
    const networking::KeptPackage kept = record();
    EXPECT_EQ(kept.state, networking::KeptPackage::State::kept) << run;
    EXPECT_EQ(kept.handings, stop.counts_as_death ? run : 0) << run;
    if (run < kStops) {
      ASSERT_NO_FATAL_FAILURE(start());
    }
  }

  backend_.server().release(kGroupPath);
  ASSERT_NO_FATAL_FAILURE(start());
  const fs::path package = inbox_folder() / record().file;
  if (!stop.counts_as_death) {
    EXPECT_TRUE(eventually([&] { return get("/inboundGroupInvitations").at("inbound_invites") ==
                                        Value{"crew"}; }))
        << velmorad_->log();
    EXPECT_TRUE(eventually(
        [&] { return record().state == networking::KeptPackage::State::finished; }));
    EXPECT_FALSE(fs::exists(package));
    EXPECT_EQ(velmorad_->log().find("Set aside"), std::string::npos) << velmorad_->log();
    return;
  }
  EXPECT_TRUE(eventually([&] {
    return velmorad_->log().find("WARNING:velmora.networking:Set aside " + package.string() +
                                 ", the 'group_invitation' package from " + networking::kPeerId +
                                 ": its handler was at work when the node ended, killed or "
                                 "crashed, 3 times. It stays in the inbox, never handed on") !=
           std::string::npos;
  })) << velmorad_->log();
  // A pass of the file poll has gone by the inbox and on to the backend: the package was not
  // handed on.
  const int queries = backend_.server().calls("/transfer/receivefilereq");
  ASSERT_TRUE(
      eventually([&] { return backend_.server().calls("/transfer/receivefilereq") > queries; }));
  EXPECT_EQ(syncs(), kStops);
  EXPECT_EQ(get("/inboundGroupInvitations").at("inbound_invites"), Value::array());
  EXPECT_EQ(record().state, networking::KeptPackage::State::aside);
  EXPECT_TRUE(fs::exists(package));
}

INSTANTIATE_TEST_SUITE_P(ThreeTimes, StopsWhileAHandlerWaits, ::testing::ValuesIn(kStopsTable),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::daemon
