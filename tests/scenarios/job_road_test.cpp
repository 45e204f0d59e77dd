// The job road between node processes: a job folder sent from one user's node to a friend's, run
// on the engine there, its statuses and results back on the sender's node; and how the road
// holds when a job is refused, controlled, fails or outlives its node, and when a stranger sends
// packages about other users' jobs.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "testing/eventually.hpp"
#include "velmora/boxwright/engine/engine_error.hpp"
#include "tests/scenarios/scenario_fixture.hpp"
#include "velmora/utils/text/json_parse.hpp"

namespace velmora::scenarios {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

// Whether a landing's statuses have come to their end: complete, or failed.
bool settled(const Statuses& statuses) {
  // An empty list counts as unsettled, which also keeps back() from being read on nothing. The
  // suffix test covers both "Building Image Failed" and "Building Container Failed". "Stopped" and
  // "Rejected" do not end a wait on this predicate.
  return !statuses.empty() && (statuses.back() == "Complete" || statuses.back().ends_with("Failed"));
}

using JobRoad = ScenarioFixture;

// One job from first start to shutdown. Each step relies on the state the earlier ones left:
// threads started before status reports are read, and friendship made before the job is sent.
TEST_F(JobRoad, AJobTravelsToAFriendsNodeAndItsResultsComeBack) {
  // 1. Two fresh nodes.
  auto alice = start_node("alice");
  auto bob = start_node("bob");
  // Set of every name a fresh node creates in its folder. Any store file added to or dropped from
  // the node must be mirrored here, or the set comparison fails.
  EXPECT_EQ(names_in(alice->folder()),
            (std::set<std::string>{"priv.key", "pub.key", "mid.bin", "VelmoraGroups.bin",
                                   "launches.bin", "landings.bin", "VelmoraFriends.bin",
                                   "inbound_requests.bin", "pending_requests.bin",
                                   "accepted_requests.bin", "rejected_requests.bin",
                                   "friend_removals.bin", "group_invitations.bin",
                                   "group_requests.bin", "group_removals.bin",
                                   "owned_groups.bin", "parked_stops.bin", "job_images.bin",
                                   "results", "velmora-inbox", "velmora-tmp"}));
  // Masking with perms::all keeps only the permission bits, so the private key must carry exactly
  // owner read and write and nothing for group or others.
  EXPECT_EQ(fs::status(alice->folder() / "priv.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // These log lines must appear in this sequence, key creation among them, because the folder held
  // no keys before the start.
  EXPECT_TRUE(in_order(alice->log_lines(), {"INFO:velmora.model:Instantiating Velmora",
                                      "INFO:velmora.model:Docker is running!",
                                      "INFO:velmora.model:Keys not found in file system; "
                                      "creating them",
                                      "INFO:velmora.model:Creating results folder at results",
                                      "INFO:velmora.model:creating threads"}))
      << alice->log();
  // Building a node and registering it reports no status yet; the first report comes with
  // start_threads.
  EXPECT_TRUE(status_reports(alice->id()).empty());
  EXPECT_TRUE(status_reports(bob->id()).empty());
  EXPECT_NE(alice->id(), bob->id());

  // 2. Their polls start once.
  alice->ask("start_threads");
  bob->ask("start_threads");
  // Each start of the polls adds one ONLINE report. The redundant second start below only logs a
  // warning, which the unchanged list at the later check confirms.
  EXPECT_EQ(status_reports(alice->id()), Statuses{"ONLINE"});
  EXPECT_EQ(status_reports(bob->id()), Statuses{"ONLINE"});
  alice->ask("start_threads");
  EXPECT_TRUE(alice->logged("WARNING:velmora.model:Redundant thread start"));
  EXPECT_EQ(status_reports(alice->id()), Statuses{"ONLINE"});

  // 3. Friends.
  make_friends(*alice, *bob);
  // After make_friends, bob's friend store names alice. That listing is what lets her job through;
  // compare AStrangersJobIsRejected.
  EXPECT_NE(file_text(*bob, "VelmoraFriends.bin").find(alice->id()), std::string::npos);

  // 4. The job leaves alice's node.
  const fs::path job = sim_folder();
  const std::string job_id = send_job(*alice, *bob, job);
  // The sender keeps a launch record under the job id, holding the folder path it was sent from
  // and both device ids.
  utils::Value launch = alice->ask("launch " + job_id);
  EXPECT_EQ(launch.at("name"), "sim");
  // find_first_not_of returning npos means every character of the 32 is a lowercase hex digit.
  EXPECT_EQ(job_id.size(), 32u);
  EXPECT_EQ(job_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(launch.at("owner"), alice->id());
  EXPECT_EQ(launch.at("receiver"), bob->id());
  EXPECT_EQ(launch.at("path"), job.string());
  // Right after sending, only New and Sent are recorded, and results_path holds the string "None"
  // until results are filed.
  EXPECT_EQ(launch_statuses(*alice, job_id), (Statuses{"New", "Sent"}));
  EXPECT_EQ(launch.at("results_path"), "None");
  // The launch store is matched as text, so the id and the quoted status must appear verbatim in
  // it.
  const std::string stored = file_text(*alice, "launches.bin");
  EXPECT_NE(stored.find(job_id), std::string::npos);
  EXPECT_NE(stored.find("\"Sent\""), std::string::npos);

  // Exactly one recorded package from alice: the submission carries the whole job folder as
  // attachments.
  std::vector<testing::RecordedPackage> submissions;
  for (const auto& package : packages())
    if (package.from == alice->id()) submissions.push_back(package);
  ASSERT_EQ(submissions.size(), 1u);
  EXPECT_EQ(submissions[0].to, bob->id());
  const PackageView submission = open_package(submissions[0].file, folder_.path() / "opened");
  std::vector<std::string> members;
  for (const auto& [key, value] : submission.label.items()) members.push_back(key);
  // The label members are compared as an ordered list, so a change in the order the sender writes
  // them fails this check.
  EXPECT_EQ(members, (std::vector<std::string>{"origin", "dest", "subject", "sent_time", "job_id",
                                               "job_name"}));
  EXPECT_EQ(submission.label.value("subject", ""), "job_submission");
  EXPECT_EQ(submission.label.value("job_name", ""), "sim");
  // Sorting first makes the comparison independent of the order in which the attachment names are
  // listed.
  std::vector<std::string> attached = submission.attachment_names;
  std::sort(attached.begin(), attached.end());
  EXPECT_EQ(attached, (std::vector<std::string>{"Dockerfile", "busybox.tar", "input.txt"}));
  // Packing the job must leave nothing behind in alice's temp folder.
  EXPECT_TRUE(alice->temp_names().empty());

  // 5. Bob's node runs it.
  ASSERT_TRUE(eventually([&] { return settled(landing_statuses(*bob, job_id)); }));
  ASSERT_EQ(landing_statuses(*bob, job_id), kLandingRoad) << bob->log();
  const utils::Value landing = bob->ask("landing " + job_id);
  EXPECT_EQ(landing.at("owner"), alice->id());
  EXPECT_EQ(landing.at("receiver"), bob->id());
  // RepoTags is dumped as JSON text, so the closing quote after the id pins the tag to end in
  // ":<job id>".
  const utils::Value image = engine_.inspect_image(landing.at("img_id").get<std::string>());
  EXPECT_NE(image.at("RepoTags").dump().find(":" + job_id + "\""), std::string::npos);
  ASSERT_TRUE(landing.at("cntr_id").is_string());
  // Once the run is over, bob removes the container, empties his temp folder and stores Complete
  // for the landing.
  EXPECT_TRUE(eventually(
      [&] { return !engine_has_container(landing.at("cntr_id").get<std::string>()); }));
  EXPECT_TRUE(eventually([&] { return bob->temp_names().empty(); }));
  EXPECT_TRUE(eventually(
      [&] { return file_text(*bob, "landings.bin").find("\"Complete\"") != std::string::npos; }));

  // 6. What bob's node sent back, in order.
  EXPECT_TRUE(eventually([&] {
    // The order bob must send in: status updates, then job_results, and the final Complete update
    // only after the results.
    return job_packages(bob->id(), alice->id()) ==
           Statuses{"job_update Received", "job_update Building Image",
                    "job_update Building Container", "job_update Running", "job_results",
                    "job_update Complete"};
  })) << joined(job_packages(bob->id(), alice->id()));

  // 7. Alice's node files the results.
  ASSERT_TRUE(eventually([&] { return launch_statuses(*alice, job_id) == kLaunchRoad; }))
      << joined(launch_statuses(*alice, job_id));
  // Results are filed under the node's folder as results/<job name>_<job id>, and results_path
  // stores that relative path.
  const std::string results = "results/sim_" + job_id;
  ASSERT_TRUE(
      eventually([&] { return alice->ask("launch " + job_id).at("results_path") == results; }));
  EXPECT_EQ(read_text(alice->folder() / results / "output.log"), "hello-from-job\n");
  EXPECT_EQ(read_text(alice->folder() / results / "filesys/out/result.txt"), "42\n");
  // The results folder holds only the job's log and its filesys tree; the job's output file sits
  // under filesys/out.
  EXPECT_EQ(names_in(alice->folder() / results), (std::set<std::string>{"output.log", "filesys"}));
  EXPECT_TRUE(eventually([&] { return alice->temp_names().empty(); }));

  // 14. Shutdown.
  alice->ask("kill_threads");
  bob->ask("kill_threads");
  EXPECT_EQ(status_reports(alice->id()), (Statuses{"ONLINE", "OFFLINE"}));
  EXPECT_EQ(status_reports(bob->id()), (Statuses{"ONLINE", "OFFLINE"}));
  // Started again, the polls run anew.
  alice->ask("start_threads");
  EXPECT_EQ(status_reports(alice->id()), (Statuses{"ONLINE", "OFFLINE", "ONLINE"}));
  // quit ends the process, which must exit with status 0.
  alice->ask("quit");
  EXPECT_EQ(alice->process().wait_for_exit(), 0);
}

// Bob has not declared carol a friend. The job is refused after Received: bob records no landing,
// clears his temp folder and builds no image, so inspect_image throws NotFoundError.
TEST_F(JobRoad, AStrangersJobIsRejected) {
  auto bob = start_node("bob");
  auto carol = start_node("carol");
  bob->ask("start_threads");
  carol->ask("start_threads");
  const std::string job_id = send_job(*carol, *bob, sim_folder());
  ASSERT_TRUE(eventually([&] {
    return launch_statuses(*carol, job_id) == Statuses{"New", "Sent", "Received", "Rejected"};
  })) << joined(launch_statuses(*carol, job_id));
  EXPECT_TRUE(bob->logged("WARNING:velmora.model:Job " + job_id + " from " + carol->id() +
                          " has been rejected"));
  EXPECT_EQ(bob->ask("landings"), utils::Value::array());
  EXPECT_TRUE(eventually([&] { return bob->temp_names().empty(); }));
  EXPECT_THROW(engine_.inspect_image("sim:" + job_id), boxwright::engine::NotFoundError);
}

// Each test starts with alice and bob running their polls and bob counting alice as a friend, so
// her jobs are accepted.
class RunningJob : public JobRoad {
 protected:
  RunningJob() : alice_(start_node("alice")), bob_(start_node("bob")) {
    alice_->ask("start_threads");
    bob_->ask("start_threads");
    make_friends(*alice_, *bob_);
  }

  // A job that sleeps until it is stopped, sent from alice to bob and running there; its id.
  std::string start_sleeper() {
    const std::string job_id = send_job(*alice_, *bob_, busybox_job("sleeper", kSleeperSteps, {}));
    EXPECT_TRUE(eventually([&] { return last(launch_statuses(*alice_, job_id)) == "Running"; }))
        << joined(launch_statuses(*alice_, job_id));
    return job_id;
  }
  // The container id is read from bob's landing record for the job.
  std::string container_of(const std::string& job_id) {
    return bob_->ask("landing " + job_id).at("cntr_id").get<std::string>();
  }
  // The engine's own state string for the container, such as "running" or "paused", read
  // independently of either node.
  std::string engine_status(const std::string& container) {
    return engine_.inspect_container(container).at("State").at("Status").get<std::string>();
  }

  std::unique_ptr<HarnessedNode> alice_;
  std::unique_ptr<HarnessedNode> bob_;
};

TEST_F(RunningJob, TheSendersControlsReachTheContainer) {
  const std::string job_id = start_sleeper();
  const std::string container = container_of(job_id);

  // A control sets a transitional status on the launch as soon as it is asked; the final status
  // arrives only after bob's engine has acted.
  alice_->ask("control launch " + job_id + " pause");
  EXPECT_EQ(last(launch_statuses(*alice_, job_id)), "Pausing");
  EXPECT_TRUE(eventually([&] { return engine_status(container) == "paused"; }));
  EXPECT_TRUE(eventually([&] { return last(launch_statuses(*alice_, job_id)) == "Paused"; }));

  alice_->ask("control launch " + job_id + " unpause");
  EXPECT_EQ(last(launch_statuses(*alice_, job_id)), "Unpausing");
  EXPECT_TRUE(eventually([&] { return engine_status(container) == "running"; }));
  EXPECT_TRUE(eventually([&] { return last(launch_statuses(*alice_, job_id)) == "Unpaused"; }));

  alice_->ask("control launch " + job_id + " stop");
  EXPECT_EQ(last(launch_statuses(*alice_, job_id)), "Stopping");
  EXPECT_TRUE(eventually([&] { return last(launch_statuses(*alice_, job_id)) == "Stopped"; }))
      << joined(launch_statuses(*alice_, job_id));
  const Statuses history = launch_statuses(*alice_, job_id);
  // "Stopping" is expected twice in this sequence before "Stopped".
  EXPECT_TRUE(in_order(history, {"Running", "Pausing", "Paused", "Unpausing", "Unpaused",
                                 "Stopping", "Stopping", "Stopped"}))
      << joined(history);
  const std::string results = "results/sleeper_" + job_id;
  ASSERT_TRUE(
      eventually([&] { return alice_->ask("launch " + job_id).at("results_path") == results; }));
  // A stopped sleeper still gets its results filed, but its log is empty and its filesys folder
  // holds nothing.
  EXPECT_EQ(read_text(alice_->folder() / results / "output.log"), "");
  EXPECT_TRUE(fs::is_empty(alice_->folder() / results / "filesys"));
  EXPECT_TRUE(eventually([&] { return !engine_has_container(container); }));
}

// A stop begun on the running node itself must still reach the sender's launch as Stopped.
TEST_F(RunningJob, TheRunningNodeStopsItsOwnLanding) {
  const std::string job_id = start_sleeper();
  bob_->ask("control landing " + job_id + " stop");
  EXPECT_EQ(last(landing_statuses(*bob_, job_id)), "Stopping");
  EXPECT_TRUE(eventually([&] { return last(landing_statuses(*bob_, job_id)) == "Stopped"; }))
      << joined(landing_statuses(*bob_, job_id));
  EXPECT_TRUE(eventually([&] { return last(launch_statuses(*alice_, job_id)) == "Stopped"; }));
}

// Two failures at different stages. A missing base image fails the image build. Dockerfile steps
// without a command build an image but fail container creation, so that image stays in the engine.
TEST_F(RunningJob, FailedBuildsAreReportedAndKept) {
  const std::string absent = send_job(
      *alice_, *bob_, job_folder("absent", "FROM velmora-test/absent:1\nCMD [\"true\"]\n", {}));
  const std::string no_cmd = send_job(*alice_, *bob_, busybox_job("nocmd", "", {}));
  ASSERT_TRUE(eventually([&] {
    return last(launch_statuses(*alice_, absent)) == "Building Image Failed" &&
           last(launch_statuses(*alice_, no_cmd)) == "Building Container Failed";
  })) << joined(launch_statuses(*alice_, absent)) << joined(launch_statuses(*alice_, no_cmd));
  EXPECT_EQ(launch_statuses(*alice_, absent),
            (Statuses{"New", "Sent", "Received", "Building Image", "Building Image Failed"}));
  EXPECT_TRUE(bob_->logged("WARNING:velmora.model:Lander " + absent + " encountered an error"));
  EXPECT_EQ(last(landing_statuses(*bob_, absent)), "Building Image Failed");
  EXPECT_EQ(last(landing_statuses(*bob_, no_cmd)), "Building Container Failed");
  EXPECT_NO_THROW(engine_.inspect_image("nocmd:" + no_cmd));
  EXPECT_NE(file_text(*bob_, "landings.bin").find("Building Image Failed"), std::string::npos);
}

// SIGKILL gives bob no chance to clean up. One container is removed while bob is down, so on
// restart only that landing is dropped and alice is told "Container Removed", while the other
// landing can still be stopped.
TEST_F(RunningJob, ARestartedNodeDropsALandingWhoseContainerWentAndReattachesTheOthers) {
  const std::string gone = start_sleeper();
  const std::string kept = start_sleeper();
  const std::string gone_container = container_of(gone);
  bob_->process().send_signal(SIGKILL);
  ASSERT_TRUE(bob_->process().wait_for_exit());
  engine_.remove_container(gone_container, {.force = true});

  // The killed node's handle is released before a node named bob is started again.
  bob_.reset();
  bob_ = start_node("bob");
  bob_->ask("start_threads");
  EXPECT_TRUE(bob_->logged("INFO:velmora.model:Importing keypair from file system"));
  EXPECT_TRUE(bob_->logged("INFO:velmora.model:Could not find container id " + gone_container +
                           "; removing associated landing"))
      << bob_->log();
  EXPECT_TRUE(
      eventually([&] { return last(launch_statuses(*alice_, gone)) == "Container Removed"; }));
  EXPECT_EQ(file_text(*bob_, "landings.bin").find(gone), std::string::npos);

  alice_->ask("control launch " + kept + " stop");
  EXPECT_TRUE(eventually([&] { return last(launch_statuses(*alice_, kept)) == "Stopped"; }))
      << joined(launch_statuses(*alice_, kept));
  EXPECT_TRUE(eventually([&] {
    return alice_->ask("launch " + kept).at("results_path") == "results/sleeper_" + kept;
  }));
}

// DOCKER_HOST points at a socket that does not exist, so the engine cannot be reached. The node
// must still come online, keep its landing as Running and send alice nothing new.
TEST_F(RunningJob, ANodeRestartedWhileTheEngineIsDownKeepsItsLandingsAndReportsNothing) {
  const std::string job_id = start_sleeper();
  const std::string container = container_of(job_id);
  bob_->process().send_signal(SIGKILL);
  ASSERT_TRUE(bob_->process().wait_for_exit());
  // Everything bob sent alice before the kill; it is compared after the restart to show that
  // nothing was added.
  const Statuses sent_to_alice = job_packages(bob_->id(), alice_->id());

  // The landings are taken in as the node is built, before it answers: what it reported by then
  // is in the record.
  bob_.reset();
  bob_ = start_node("bob", {{"DOCKER_HOST", "unix://" + (folder_.path() / "no.sock").string()}});
  bob_->ask("start_threads");
  EXPECT_TRUE(bob_->logged("INFO:velmora.model:Importing keypair from file system"));
  EXPECT_FALSE(bob_->logged("INFO:velmora.model:Docker is running!")) << bob_->log();
  // Two ONLINE reports and no OFFLINE: the killed run never reported going offline.
  EXPECT_EQ(status_reports(bob_->id()), (Statuses{"ONLINE", "ONLINE"}));
  EXPECT_EQ(bob_->ask("landings"), utils::Value::array({job_id}));
  EXPECT_EQ(last(landing_statuses(*bob_, job_id)), "Running");
  EXPECT_NE(file_text(*bob_, "landings.bin").find(job_id), std::string::npos);
  EXPECT_EQ(job_packages(bob_->id(), alice_->id()), sent_to_alice);
  EXPECT_EQ(last(launch_statuses(*alice_, job_id)), "Running");

  // The test's own engine connection still sees the container running. It is removed by force here
  // because no node will remove it.
  EXPECT_EQ(engine_status(container), "running");
  engine_.remove_container(container, {.force = true});
}

// Carol's node sends packages made by hand: signed by her device, under her true origin, about
// jobs between alice and bob.
class HostilePeer : public RunningJob {
 protected:
  // Carol runs her polls but is nobody's friend when the fixture is built.
  HostilePeer() : carol_(start_node("carol")) { carol_->ask("start_threads"); }

  void send_from_carol(const HarnessedNode& to, const std::string& subject,
                       const utils::Value& labels, const fs::path& attachment = {}) {
    // The package is described as JSON for the harness command. The attachment member is added
    // only when a path is given, and dest is the receiver's id in hex form.
    utils::Value package{{"dest", to.id_hex()}, {"subject", subject}, {"labels", labels}};
    if (!attachment.empty()) package["attachment"] = attachment.string();
    carol_->ask("package " + package.dump());
  }
  // Whether node logged that it refused what carol sent about job_id, and why.
  bool refused(const HarnessedNode& node, const std::string& what, const std::string& job_id,
               const std::string& why) {
    return node.logged("WARNING:velmora.model:Refused " + what + " for job " + job_id + " from " +
                       carol_->id() + ": " + why);
  }

  std::unique_ptr<HarnessedNode> carol_;
};

// Carol first asks bob to stop a landing that alice owns; the owner check refuses it and the
// container keeps running.
TEST_F(HostilePeer, CannotStopAnotherOwnersLandingNorTakeOverItsId) {
  const std::string job_id = start_sleeper();
  const std::string container = container_of(job_id);
  const Statuses sent_to_alice = job_packages(bob_->id(), alice_->id());

  send_from_carol(*bob_, "stop_landing", {{"job_id", job_id}});
  ASSERT_TRUE(eventually(
      [&] { return refused(*bob_, "control 'stop'", job_id, "not the landing's owner"); }))
      << bob_->log();
  EXPECT_EQ(engine_status(container), "running");
  EXPECT_EQ(last(landing_statuses(*bob_, job_id)), "Running");

  // As bob's friend, so that only the id stands in the way. Should the job be built all the same,
  // its image goes at the end.
  ASSERT_EQ(bob_->ask("declare_friend " + carol_->id_hex()), true);
  janitor_.image("sim:" + job_id);
  send_from_carol(*bob_, "job_submission", {{"job_id", job_id}, {"job_name", "sim"}},
                  sim_folder());
  ASSERT_TRUE(eventually([&] {
    return bob_->logged("WARNING:velmora.model:Job " + job_id + " from " + carol_->id() +
                        " has been rejected");
  })) << bob_->log();
  EXPECT_TRUE(eventually([&] {
    return job_packages(bob_->id(), carol_->id()) ==
           Statuses{"job_update Received", "job_update Rejected"};
  })) << joined(job_packages(bob_->id(), carol_->id()));
  // Alice's landing survives untouched: same owner, same container, still Running, and no image
  // was built for carol.
  const utils::Value landing = bob_->ask("landing " + job_id);
  EXPECT_EQ(landing.at("owner"), alice_->id());
  EXPECT_EQ(landing.at("cntr_id"), container);
  EXPECT_EQ(last(landing_statuses(*bob_, job_id)), "Running");
  EXPECT_EQ(engine_status(container), "running");
  EXPECT_THROW(engine_.inspect_image("sim:" + job_id), boxwright::engine::NotFoundError);
  EXPECT_TRUE(eventually([&] { return bob_->temp_names().empty(); }));

  // Carol's two packages reached bob, yet bob sent alice nothing further, and her launch still
  // reads Running.
  EXPECT_EQ(job_packages(carol_->id(), bob_->id()), (Statuses{"stop_landing", "job_submission"}));
  EXPECT_EQ(job_packages(bob_->id(), alice_->id()), sent_to_alice);
  EXPECT_EQ(last(launch_statuses(*alice_, job_id)), "Running");
}

// Carol reports on a launch whose receiver is bob. Alice refuses both the update and the results,
// and records neither.
TEST_F(HostilePeer, CannotReportOnALaunchItDidNotReceive) {
  const std::string job_id = start_sleeper();
  const fs::path forged = folder_.path() / "forged";
  fs::create_directories(forged / "filesys");
  // The forged results mimic the real layout: an output.log beside a filesys folder.
  std::ofstream(forged / "output.log") << "forged\n";

  send_from_carol(*alice_, "job_update", {{"job_id", job_id}, {"status", "Complete"}});
  send_from_carol(*alice_, "job_results", {{"job_id", job_id}}, forged);
  ASSERT_TRUE(eventually([&] {
    return refused(*alice_, "update", job_id, "not the launch's receiver") &&
           refused(*alice_, "results", job_id, "not the launch's receiver");
  })) << alice_->log();
  EXPECT_TRUE(eventually([&] { return alice_->temp_names().empty(); }));
  EXPECT_EQ(last(launch_statuses(*alice_, job_id)), "Running");
  EXPECT_EQ(alice_->ask("launch " + job_id).at("results_path"), "None");
  EXPECT_TRUE(fs::is_empty(alice_->folder() / "results"));
  // No Complete status reached alice's stored launches, so the forged update was not written to
  // disk either.
  EXPECT_EQ(file_text(*alice_, "launches.bin").find("Complete"), std::string::npos);
  EXPECT_EQ(job_packages(carol_->id(), alice_->id()),
            (Statuses{"job_update Complete", "job_results"}));
}

}  // namespace
}  // namespace velmora::scenarios
