// The node's update threads against the fake backend: which polls it has, what each calls, and
// the status reports of the thread operations.
#include <gtest/gtest.h>

#include "node_fixture.hpp"
#include "testing/environment_setting.hpp"
#include "testing/eventually.hpp"

namespace velmora::model {
namespace {

using testing::eventually;
using State = UpdateThreads::State;

using NodeThreads = NodeFixture;

// With an engine answering, the node comes up with four polls in this fixed order, and making it
// starts none of them, sends no status report and sets the keepalive interval to 30.
TEST_F(NodeThreads, WithAnAnsweringEngineTheContainerQueryPollComesSecond) {
  lay_down_node_identity();
  const auto node = make_node();
  // This precondition keeps the test from silently checking the no-engine path when DOCKER_HOST
  // has nothing behind it.
  ASSERT_TRUE(node->docker_is_running()) << "these tests need the engine at DOCKER_HOST";
  EXPECT_EQ(node->update_threads().names(),
            (std::vector<std::string>{"file-query", "container-query", "device-list",
                                      "keepalive"}));
  EXPECT_FALSE(node->threads_started());
  EXPECT_EQ(node->update_threads().state(), State::made);
  EXPECT_EQ(node->keepalive_interval(), 30);
  EXPECT_TRUE(status_reports().empty());
}

TEST_F(NodeThreads, WithoutAnEngineThereIsNoContainerQueryPollForTheNodesLife) {
  lay_down_node_identity();
  std::unique_ptr<Velmora> node;
  {
    // The setting lives only for this block, so it points DOCKER_HOST at a missing socket just
    // while the node is made; the checks after the block show that the poll list chosen then still
    // holds.
    const testing::EnvironmentSetting no_engine("DOCKER_HOST", "unix:///nonexistent/docker.sock");
    node = make_node();
  }
  EXPECT_FALSE(node->docker_is_running());
  EXPECT_EQ(node->update_threads().names(),
            (std::vector<std::string>{"file-query", "device-list", "keepalive"}));
  const auto log = model_log();
  // The success line must be absent and the rejection warning, which names the socket that was
  // tried, must be present.
  EXPECT_EQ(std::find(log.begin(), log.end(), "Docker is running!"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "No container engine answered at DOCKER_HOST unix:///nonexistent/docker.sock: "
                      "friends' jobs will be rejected; restart velmorad once the engine runs"),
            log.end());
}

// Started, the polls ask for packages and the device list and repeat the online report.
TEST_F(NodeThreads, StartedPollsCallTheBackendAndASecondStartOnlyWarnsButOneAfterAKill) {
  lay_down_node_identity();
  const auto node = make_node(settings(), 1);
  node->start_threads();
  EXPECT_TRUE(node->threads_started());
  // start_threads sends the ONLINE report itself, before any poll has run; the wait below needs a
  // second report and a request from each poll.
  EXPECT_EQ(status_reports(), std::vector<std::string>{"ONLINE"});
  EXPECT_TRUE(eventually([&] {
    return status_reports().size() >= 2 && !requests_to("/list/users").empty() &&
           !requests_to("/transfer/receivefilereq").empty();
  }));

  // The report count is taken here so that the kill can be shown to add exactly one report.
  const std::size_t reports = status_reports().size();
  node->start_threads();
  const auto log = log_.messages();
  // A second start still logs its start line, making two in all, and then only warns.
  EXPECT_EQ(std::count(log.begin(), log.end(), "INFO:velmora.model:starting threads"), 2);
  EXPECT_EQ(log.back(), "WARNING:velmora.model:Redundant thread start");
  node->kill_threads();
  EXPECT_EQ(status_reports().size(), reports + 1);  // OFFLINE, the keepalive ended
  EXPECT_EQ(status_reports().back(), "OFFLINE");
  EXPECT_EQ(node->update_threads().state(), State::killed);

  // Started again, new polls run.
  node->start_threads();
  EXPECT_EQ(node->update_threads().state(), State::running);
  EXPECT_EQ(status_reports().back(), "ONLINE");
  // This baseline lets the wait prove that the restarted polls make new requests.
  const std::size_t listed = requests_to("/list/users").size();
  EXPECT_TRUE(eventually([&] { return requests_to("/list/users").size() > listed; }));
}

// A device the backend has never seen refuses the online report: the start is taken back, and
// once registered the device starts.
TEST_F(NodeThreads, AStartOfADeviceTheBackendDoesNotKnowIsTakenBack) {
  // This test skips lay_down_node_identity, so the backend refuses the start with code 3 and the
  // thread state ends at killed.
  const auto node = make_node(settings(), 1);
  EXPECT_EQ(error_text<UnregisteredDevice>([&] { node->start_threads(); }), "3: Unknown device");
  EXPECT_EQ(node->update_threads().state(), State::killed);
  const std::size_t listed = requests_to("/list/users").size();

  // Registering the device first is what lets the same node start.
  ASSERT_TRUE(node->network()->register_(*node->device()));
  node->start_threads();
  EXPECT_EQ(node->update_threads().state(), State::running);
  EXPECT_TRUE(eventually([&] { return requests_to("/list/users").size() > listed; }));
}

TEST_F(NodeThreads, PauseAndUnpauseReportAlsoWhenNeverStarted) {
  lay_down_node_identity();
  const auto node = make_node();
  // Pause and unpause each send a report without starting the threads.
  node->pause_threads();
  node->unpause_threads();
  EXPECT_EQ(status_reports(), (std::vector<std::string>{"OFFLINE", "ONLINE"}));
  EXPECT_FALSE(node->threads_started());
}

}  // namespace
}  // namespace velmora::model
