// Wiping the user data and clearing the job histories.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

#include "node_fixture.hpp"
#include "testing/eventually.hpp"
#include "testing/files/file_tree.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::model {
namespace {

using State = UpdateThreads::State;

// Each test starts from a node built over a laid-down identity, so fill_user_data and the wipes
// act on a node that has already loaded its stores, keys and machine id.
class Wipe : public NodeFixture {
 protected:
  // The identity goes down before make_node, so the node finds key files and a machine id at
  // start; the later check that the machine id equals kNodeId after a refresh rests on this.
  Wipe() {
    lay_down_node_identity();
    node_ = make_node();
  }

  // Something in every store and in the results folder.
  void fill_user_data() {
    // Puts one entry into each store the wipe should empty, and dumps each one, so both the
    // snapshots and the files on disk hold data before a refresh.
    const utils::Bytes peer(std::string_view(networking::kPeerId));
    node_->groups().with([](Groups& groups) { groups.insert_or_assign("crew", {{"desc", "d"}}); });
    node_->groups().dump();
    node_->launches().with([](job::Launches& launches) {
      launches.insert_or_assign("job-1", std::make_shared<job::Launcher>(
                                             "sim", "sim", kNodeId, networking::kPeerId, nullptr));
    });
    node_->launches().dump();
    for (Store<DeviceIds>* store : friend_stores()) {
      store->with([&](DeviceIds& ids) { ids.insert(peer); });
      store->dump();
    }
    node_->group_requests().with([](GroupEntries& entries) {
      entries.insert_or_assign(std::pair<std::string, std::string>{"crew", networking::kPeerId},
                               "pending");
    });
    node_->group_requests().dump();
    // A stop control for "job-2" from the peer; the refresh test expects job_road().parked_stops()
    // to be empty afterwards.
    node_->job_road().handle_control_landing(peer, "job-2", job::Control::stop);
    std::filesystem::create_directories(work_ / "results" / "sim_1" / "filesys");
    std::ofstream(work_ / "results" / "sim_1" / "output.log") << "hello\n";
  }

  // Pointers into node_, valid only while node_ lives; returning addresses also lets a test check
  // that a store object survives a refresh.
  std::vector<Store<DeviceIds>*> friend_stores() {
    return {&node_->friends(),           &node_->inbound_requests(),
            &node_->pending_requests(),  &node_->accepted_requests(),
            &node_->rejected_requests(), &node_->friend_removals()};
  }

  std::unique_ptr<Velmora> node_;
};

TEST_F(Wipe, RefreshEmptiesEveryStoreAndKeepsKeysIdAndStoreObjects) {
  fill_user_data();
  // Not user data: the images stay on the engine, and the node goes on removing them.
  node_->job_road().job_images().used("sha256:1", "sim:1");
  const auto old_device = node_->device();
  const auto public_key = node_->pub_key()->export_();
  // The address, not the contents, is kept, to show that refresh empties the existing store object
  // in place instead of replacing it.
  Store<DeviceIds>* const friends = &node_->friends();
  // Only the lines logged after this count are compared, so the start-up lines from the fixture do
  // not enter the check.
  const std::size_t lines_before = model_log().size();

  node_->refresh_user_data();

  const auto log = model_log();
  // The refresh pauses the threads, reloads the keys, remakes the results folder and unpauses, in
  // this order; the status goes OFFLINE then ONLINE around it.
  EXPECT_EQ(std::vector<std::string>(log.begin() + lines_before, log.end()),
            (std::vector<std::string>{"pausing threads", "Importing keypair from file system",
                                      "Creating results folder at results", "unpausing threads"}));
  EXPECT_EQ(status_reports(), (std::vector<std::string>{"OFFLINE", "ONLINE"}));
  EXPECT_EQ(node_->update_threads().state(), State::made);

  EXPECT_EQ(&node_->friends(), friends);
  for (Store<DeviceIds>* store : friend_stores()) EXPECT_TRUE(store->snapshot().empty());
  EXPECT_TRUE(node_->groups().snapshot().empty());
  EXPECT_TRUE(node_->launches().snapshot().empty());
  EXPECT_TRUE(node_->group_requests().snapshot().empty());
  EXPECT_EQ(node_->job_road().parked_stops().size(), 0u);
  EXPECT_NE(testing::file_content(work_ / "job_images.bin").find("sim:1"), std::string::npos);
  for (const std::string& file : kStoreFiles) EXPECT_TRUE(exists(file)) << file;
  EXPECT_TRUE(std::filesystem::is_empty(work_ / "results"));

  EXPECT_EQ(node_->machine_id().snapshot(), utils::Bytes(std::string_view(kNodeId)));
  EXPECT_EQ(node_->pub_key()->export_(), public_key);
  // Refresh makes a new device object with the same uuid, while the network still holds the old
  // one, as the last check shows.
  EXPECT_NE(node_->device(), old_device);
  EXPECT_EQ(node_->device()->uuid(), old_device->uuid());
  EXPECT_EQ(node_->network()->local_device(), old_device);
}

// A store file removed by hand ends the wipe there: the files before it in the order are gone,
// the later ones and the results folder are there, the stores hold what they held, and the
// threads stay paused.
TEST_F(Wipe, RefreshStopsAtAStoreFileRemovedByHandWithThePollsPaused) {
  fill_user_data();
  // In the wipe order this file comes after groups, friends, landings, launches and
  // inbound_requests, so those five are removed before the ENOENT stops the wipe.
  std::filesystem::remove(work_ / "pending_requests.bin");
  EXPECT_EQ(os_error_number([&] { node_->refresh_user_data(); }), ENOENT);
  EXPECT_EQ(node_->update_threads().state(), State::paused);
  EXPECT_EQ(status_reports(), std::vector<std::string>{"OFFLINE"});
  for (const char* gone : {"groups.bin", "friends.bin", "landings.bin", "launches.bin",
                           "inbound_requests.bin"})
    EXPECT_FALSE(exists(gone)) << gone;
  for (const char* kept : {"accepted_requests.bin", "rejected_requests.bin",
                           "friend_removals.bin", "group_invitations.bin", "group_requests.bin",
                           "group_removals.bin", "owned_groups.bin", "parked_stops.bin", "mid.bin",
                           "results/sim_1/output.log"})
    EXPECT_TRUE(exists(kept)) << kept;
  // The stores in memory are untouched: the failed wipe removed files but did not reach the point
  // where snapshots are emptied.
  EXPECT_EQ(node_->friends().snapshot().size(), 1u);

  // The next write of a store brings its file back with what it held.
  node_->friends().dump();
  EXPECT_TRUE(exists("friends.bin"));
  node_->unpause_threads();
  EXPECT_EQ(node_->update_threads().state(), State::made);
}

// A friend or group step under way when the wipe begins ends first, so what it writes is wiped
// too.
TEST_F(Wipe, RefreshWaitsForAFriendOrGroupStepUnderWay) {
  // Each case names a server path to hold, the step that calls it, and a check that what the step
  // wrote is gone after the wipe.
  const struct {
    const char* held;  // the path at which the step waits
    std::function<void()> step;
    std::function<bool()> wiped;
  } steps[]{
      {"/transfer/sendfilereq",
       [&] { node_->friend_protocol().send_friend_request(utils::s2b(networking::kPeerId)); },
       [&] { return node_->pending_requests().snapshot().empty(); }},
      {"/group/function", [&] { node_->group_protocol().create_group("crew", "GPU"); },
       [&] { return node_->groups().snapshot().empty(); }},
  };
  for (const auto& [held, step, wiped] : steps) {
    SCOPED_TRACE(held);
    const std::size_t lines_before = model_log().size();
    // Holding the path makes the step block inside its request, and the wait on calls(held) == 1
    // makes sure it is blocked there before the wipe starts.
    backend_.server().hold(held);
    std::thread stepping(step);
    EXPECT_TRUE(testing::eventually([&] { return backend_.server().calls(held) == 1; }));
    std::thread wipe([&] { node_->refresh_user_data(); });
    const auto wipe_began = [&] {
      const auto log = model_log();
      // Searching from lines_before keeps the previous case's "pausing threads" line from counting
      // as this wipe having begun.
      return std::find(log.begin() + lines_before, log.end(), "pausing threads") != log.end();
    };
    EXPECT_TRUE(testing::eventually(wipe_began));
    // Released only after the wipe has begun, so the wipe must wait for the step to end; wiped()
    // then shows that the step's write came before the wipe emptied the store.
    backend_.server().release(held);
    stepping.join();
    wipe.join();
    EXPECT_TRUE(wiped());
    EXPECT_EQ(node_->update_threads().state(), State::made);
  }
}

TEST_F(Wipe, RefreshRefusesAResultsFolderThatIsNoFolder) {
  std::filesystem::remove(work_ / "results");
  std::ofstream(work_ / "results") << "a file";
  // The results folder is made after the stores are wiped: group_removals.bin is already gone when
  // ENOTDIR stops the refresh, and the threads are left paused.
  EXPECT_EQ(os_error_number([&] { node_->refresh_user_data(); }), ENOTDIR);
  EXPECT_TRUE(exists("results"));
  EXPECT_FALSE(exists("group_removals.bin"));
  EXPECT_EQ(node_->update_threads().state(), State::paused);
}

TEST_F(Wipe, ClearingAHistoryEmptiesItsStoreOnlyAndWritesIt) {
  fill_user_data();
  // Only the launches store is emptied; the friend entry from fill_user_data is still there.
  node_->clear_launch_history();
  EXPECT_TRUE(node_->launches().snapshot().empty());
  EXPECT_EQ(node_->friends().snapshot().size(), 1u);

  // An empty history is written back all the same.
  std::filesystem::remove(work_ / "landings.bin");
  node_->clear_landing_history();
  EXPECT_TRUE(exists("landings.bin"));

  // The old node is destroyed before a new one reads the same folder, so the checks see what was
  // written to disk, not what was held in memory.
  node_.reset();
  const auto reread = make_node();
  EXPECT_TRUE(reread->launches().snapshot().empty());
  EXPECT_EQ(reread->friends().snapshot().size(), 1u);
}

}  // namespace
}  // namespace velmora::model
