// The landing side of the job road on the node: jobs that the peer kDeviceId submits are admitted
// or refused, run on the engine of the environment, controlled and returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include "job_road_fixture.hpp"
#include "testing/environment_setting.hpp"
#include "testing/eventually.hpp"
#include "testing/fakes/fake_engine.hpp"
#include "testing/files/file_tree.hpp"
#include "velmora/boxwright/engine/engine_error.hpp"
#include "velmora/model/bounds.hpp"
#include "velmora/model/packages/handler_failure.hpp"

namespace velmora::model {
namespace {

using namespace std::chrono_literals;
using job::Lander;
using job::Launcher;
using networking::kDeviceId;
using networking::kPeerId;
using testing::eventually;

const utils::Bytes kOwner = utils::s2b(kDeviceId);

// The label "velmora.test=<id>" that sets the job folder's images apart from every other test's.
std::string test_label(const std::filesystem::path& folder) {
  const std::string dockerfile = testing::file_content(folder / "Dockerfile");
  const std::size_t at = dockerfile.find("velmora.test=");
  return dockerfile.substr(at, dockerfile.find('\n', at) - at);
}

std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += "\"" + text + "\" ";
  return all;
}

class Landings : public JobRoadFixture {
 protected:
  void befriend_owner() {
    friends().with([](DeviceIds& friends) { friends.insert(kOwner); });
    friends().dump();
  }

  // The owner's launch of a job that runs steps, submitted to the node; the owner's queue is
  // emptied, and a dispatcher pass has handled the submission. Steps that begin with FROM are a
  // Dockerfile of their own: as a second stage, a base that fails would leave the busybox stage's
  // images on the engine.
  std::shared_ptr<Launcher> submit(std::string_view steps,
                                   const std::optional<std::string>& id = std::nullopt) {
    const bool own_stage = steps.starts_with("FROM ");
    const std::filesystem::path job = job_folder_named("sim.v1", own_stage ? "" : steps);
    if (own_stage) std::ofstream(job / "Dockerfile") << steps;
    auto launch = std::make_shared<Launcher>(job, "sim", kDeviceId, kNodeId, launch_node_, id);
    launch->send();
    deliver();
    return launch;
  }

  // The packages that reached the owner since it last looked.
  std::vector<std::string> sent_to_owner() { return drain(*launch_node_); }

  // A friend's quick job, landed here and its container exited, what it reported taken.
  struct Exited {
    std::shared_ptr<Launcher> launch;
    std::shared_ptr<Lander> landed;
    std::string cntr_id;
  };
  Exited exited_job() {
    befriend_owner();
    auto launch = submit(job::kQuickJob);
    auto landed = landing(launch->id());
    std::string cntr_id = landed->cntr_id().value_or("");
    EXPECT_TRUE(eventually([&] { return engine_state(cntr_id) == "exited"; }));
    sent_to_owner();
    return {std::move(launch), std::move(landed), std::move(cntr_id)};
  }
};

// The whole way of a friend's job: stored, built, run and watched, then returned once its
// container has exited, with every status reported to the owner in order.
TEST_F(Landings, AFriendsJobIsStoredRunWatchedAndReturned) {
  befriend_owner();
  const auto launch = submit(job::kQuickJob);
  const auto landed = landing(launch->id());
  ASSERT_NE(landed, nullptr);
  EXPECT_EQ(landed->owner(), kDeviceId);
  EXPECT_EQ(landed->receiver(), kNodeId);
  EXPECT_EQ(landed->name(), "sim");
  EXPECT_EQ(statuses(*landed), (std::vector<std::string>{"New", "Received", "Building Image",
                                                         "Building Container", "Running"}));
  EXPECT_EQ(stored_status(launch->id()), "Running");
  ASSERT_TRUE(landed->cntr_id());
  const std::string cntr_id = landed->cntr()->id;
  EXPECT_EQ(road().running_landers().find(cntr_id), landed);
  EXPECT_EQ(engine_.inspect_image(*landed->img_id())["RepoTags"][0], "sim:" + launch->id());
  EXPECT_TRUE(attachments_left().empty()) << "the job folder is gone";

  ASSERT_TRUE(eventually([&] { return engine_state(cntr_id) == "exited"; }));
  road().handle_exited_containers();
  EXPECT_EQ(landed->status(), "Complete");
  EXPECT_EQ(stored_status(launch->id()), "Complete");
  EXPECT_EQ(landed->ending(), (job::Ending{0, job::End::exited}));
  EXPECT_EQ(road().running_landers().size(), 0u);
  EXPECT_FALSE(engine_has(cntr_id));
  EXPECT_EQ(landed->cntr_id(), cntr_id);
  EXPECT_EQ(sent_to_owner(),
            (std::vector<std::string>{"job_update Received", "job_update Building Image",
                                      "job_update Building Container", "job_update Running",
                                      "job_results", "job_update Complete"}));
  EXPECT_TRUE(attachments_left().empty());
}

// The node records the image of each landing; once the landing has ended, a budget of 0 removes
// it, the default keeps it, and either stays so across a restart.
TEST_F(Landings, AJobsImageGoesOnceItEndsUnderABudgetOfZeroAndStaysUnderTheDefault) {
  for (const std::uint64_t budget : {std::uint64_t{0}, kDefaultJobImageBytes}) {
    SCOPED_TRACE(budget);
    restart({.image_budget_bytes = budget});
    const Exited job = exited_job();
    const std::string image = job.landed->img_id().value_or("");
    const auto recorded = [&] {
      const std::vector<JobImage> images = job_images().snapshot().images;
      return std::any_of(images.begin(), images.end(),
                         [&](const JobImage& recorded) { return recorded.id == image; });
    };
    EXPECT_TRUE(recorded()) << "recorded as it was built";
    road().handle_exited_containers();
    ASSERT_EQ(job.landed->status(), "Complete");
    restart({.image_budget_bytes = budget});
    bool kept = true;
    try {
      engine_.inspect_image(image);
    } catch (const boxwright::engine::NotFoundError&) {
      kept = false;
    }
    EXPECT_EQ(kept, budget != 0);
    EXPECT_EQ(recorded(), budget != 0);
  }
}

// A flood of submissions: each is stored once its handler has run, and never more than
// kConcurrentBuilds are built at once (a build spans its "Building Image" and "Running"), with a
// slot for each.
TEST_F(Landings, SubmittedJobsAreStoredAndBuiltAFewAtATime) {
  constexpr std::size_t kJobs = 5;
  restart({.limits = {.slots = kJobs}});
  befriend_owner();
  std::vector<std::string> ids;
  for (std::size_t n = 0; n < kJobs; ++n) {
    Launcher launch(job_folder_named("sim", job::kQuickJob), "sim", kDeviceId, kNodeId,
                    launch_node_);
    launch.send();
    ids.push_back(launch.id());
  }
  deliver_and_go_on();
  // Read as a file while the builds write it: a store opened on it would clear their writes.
  const std::string on_file = testing::file_content("landings.bin");
  for (const std::string& id : ids) EXPECT_NE(on_file.find(id), std::string::npos) << id;
  EXPECT_LE(road().builds().threads(), kConcurrentBuilds);
  ASSERT_TRUE(road().builds().wait_idle_for(testing::kUnderLoad));

  std::vector<std::pair<double, int>> edges;  // +1 as a build begins, -1 as it ends
  for (const std::string& id : ids) {
    const auto landed = landing(id);
    ASSERT_EQ(landed->status(), "Running") << id;
    for (const auto& [status, time] : landed->status_history()) {
      if (status == "Building Image") edges.emplace_back(std::stod(time), +1);
      if (status == "Running") edges.emplace_back(std::stod(time), -1);
    }
  }
  std::sort(edges.begin(), edges.end());  // at one time, an end before a beginning
  int building = 0;
  int most = 0;
  for (const auto& [time, edge] : edges) most = std::max(most, building += edge);
  EXPECT_LE(most, static_cast<int>(kConcurrentBuilds));
}

// Refused: reported "Received" and "Rejected", logged, nothing stored or built, folder gone.
TEST_F(Landings, JobsAreRefusedFromStrangersWithoutAnEngineAndUnderAnotherOwnersId) {
  // The warning stays that one line; the reason follows on a line of its own.
  const auto refused = [&](const std::shared_ptr<Launcher>& launch, const std::string& reason) {
    EXPECT_EQ(sent_to_owner(),
              (std::vector<std::string>{"job_update Received", "job_update Rejected"}));
    std::vector<std::string> expected{"Job " + launch->id() + " from " + kDeviceId +
                                      " has been rejected"};
    expected.push_back("Job " + launch->id() + ": " + reason);
    const std::vector<std::string> logged = warnings();
    ASSERT_GE(logged.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(logged.end() - expected.size(), logged.end()), expected);
    EXPECT_TRUE(attachments_left().empty());
  };

  const auto stranger = submit(job::kQuickJob);  // not a friend
  refused(stranger, "its owner is not a friend of this device");
  EXPECT_TRUE(landings().snapshot().empty());

  // A landing of another owner holds the id: it stays as it was.
  befriend_owner();
  const auto others = std::make_shared<Lander>("elsewhere", "other", kPeerId, kNodeId, nullptr,
                                               "0123456789abcdef0123456789abcdef");
  landings().with([&](job::Landings& landings) { landings.insert_or_assign(others->id(), others); });
  landings().dump();
  refused(submit(job::kQuickJob, others->id()), "a landing of another owner holds its id");
  EXPECT_EQ(landing(others->id()), others);
  EXPECT_EQ(statuses(*others), std::vector<std::string>{"New"});

  // An engine that did not answer when the node was built.
  restart({.engine_answered = false});
  const auto unrun = submit(job::kQuickJob);
  refused(unrun, "no container engine answered when the node was built; restart velmorad once "
                 "the engine runs");
  EXPECT_EQ(landing(unrun->id()), nullptr);
}

// A build or start that fails is logged with the engine's reason on the error's line, and the
// landing stays stored, on file too, with its failure status; nothing of it is left on the engine.
TEST_F(Landings, AFailedBuildOrStartIsLoggedWithItsReasonAndStoredWithItsFailureStatus) {
  befriend_owner();
  struct Case {
    std::string name;
    std::string steps;
    std::string reason;  // found in the error's text
    std::vector<std::string> reported;
  };
  const Case cases[] = {
      {"unreachable base image", "FROM 127.0.0.1:9/velmora-missing:none\n", "127.0.0.1:9",
       {"job_update Received", "job_update Building Image", "job_update Building Image Failed"}},
      {"refused Dockerfile", "RUNN echo x\n", "RUNN",
       {"job_update Received", "job_update Building Image", "job_update Building Image Failed"}},
      {"container that cannot start", "CMD [\"/no/such/program\"]\n", "/no/such/program",
       {"job_update Received", "job_update Building Image", "job_update Building Container",
        "job_update Building Container Failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto launch = submit(c.steps);
    EXPECT_EQ(sent_to_owner(), c.reported);
    const auto records = log_.records();
    const auto line = std::find_if(records.rbegin(), records.rend(), [](const auto& record) {
      return record.message.starts_with("Lander ");
    });
    ASSERT_NE(line, records.rend());
    EXPECT_EQ(line->message, "Lander " + launch->id() + " encountered an error");
    EXPECT_EQ(line->level, utils::log::kWarning);
    EXPECT_NE(line->error_text.find(c.reason), std::string::npos) << line->error_text;
    const auto landed = landing(launch->id());
    EXPECT_EQ(landed->status(), c.reported.back().substr(sizeof "job_update"));
    EXPECT_EQ(stored_status(launch->id()), landed->status());
    if (const auto made = landed->cntr_id()) {
      EXPECT_FALSE(engine_has(*made));
    }
    EXPECT_EQ(road().running_landers().size(), 0u);
    EXPECT_TRUE(attachments_left().empty());
  }
}

// A job package taken twice, or sent again under its id by its owner, lands once: the second is
// dropped with a line in the log, before anything is reported, and its folder removed.
TEST_F(Landings, ASubmissionUnderTheIdOfALandingOfTheSameOwnerIsDropped) {
  befriend_owner();
  constexpr std::string_view kUnbuildable = "FROM 127.0.0.1:9/velmora-missing:none\n";
  const auto first = submit(kUnbuildable);
  const auto earlier = landing(first->id());
  ASSERT_NE(earlier, nullptr);
  sent_to_owner();  // what the first reported
  submit(kUnbuildable, first->id());
  EXPECT_EQ(landing(first->id()), earlier);
  EXPECT_EQ(landings().snapshot().size(), 1u);
  EXPECT_EQ(stored_status(first->id()), "Building Image Failed");
  const std::vector<std::string> reported = sent_to_owner();
  EXPECT_EQ(std::count(reported.begin(), reported.end(), "job_update Received"), 0);
  const auto records = log_.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& record) {
    return record.message == "Dropped job " + first->id() + " from " + std::string(kDeviceId) +
                                 ": it has landed here already";
  }));
  EXPECT_TRUE(attachments_left().empty());
}

// The owner's controls reach the container; another device's are refused, and send nothing.
TEST_F(Landings, ControlsFromTheOwnerReachTheContainerAndOthersAreRefused) {
  befriend_owner();
  const auto launch = submit(job::kLongJob);
  const auto landed = landing(launch->id());
  ASSERT_EQ(landed->status(), "Running");
  const std::string cntr_id = *landed->cntr_id();
  sent_to_owner();

  send(*landing_node_, "stop_landing", {{"job_id", launch->id()}});
  deliver();
  EXPECT_EQ(warnings().back(), "Refused control 'stop' for job " + launch->id() + " from " +
                                   kPeerId + ": not the landing's owner");
  EXPECT_EQ(engine_state(cntr_id), "running");

  launch->control(job::Control::pause);
  deliver();
  EXPECT_EQ(engine_state(cntr_id), "paused");
  EXPECT_EQ(stored_status(launch->id()), "Paused");  // a control's status is on file at once
  launch->control(job::Control::unpause);
  deliver();
  EXPECT_EQ(engine_state(cntr_id), "running");
  launch->control(job::Control::stop);
  deliver();
  EXPECT_EQ(engine_state(cntr_id), "exited");
  EXPECT_EQ(sent_to_owner(), (std::vector<std::string>{"job_update Paused", "job_update Unpaused",
                                                       "job_update Stopping"}));
  EXPECT_TRUE(attachments_left().empty()) << "the folders the controls came with are gone";

  road().handle_exited_containers();
  EXPECT_EQ(landed->status(), "Stopped");
}

// A stop sent right before its job is kept and ends the job "Stopped" before anything runs; a
// stranger's stop parked for the job does not count.
TEST_F(Landings, AStopBeforeTheRunIsKeptAndTheJobEndsStopped) {
  befriend_owner();
  // The owner's stop overtakes its job.
  auto overtaken = std::make_shared<Launcher>(job_folder_named("sim", job::kQuickJob), "sim",
                                              kDeviceId, kNodeId, launch_node_);
  overtaken->control(job::Control::stop);
  overtaken->send();
  deliver();
  EXPECT_EQ(statuses(*landing(overtaken->id())),
            (std::vector<std::string>{"New", "Received", "Stopped"}));
  EXPECT_EQ(stored_status(overtaken->id()), "Stopped");
  EXPECT_FALSE(landing(overtaken->id())->img_id()) << "nothing was built";
  EXPECT_EQ(sent_to_owner(), (std::vector<std::string>{"job_update Received", "job_update Stopped"}));

  // A stranger's stop for the job's id is parked, and passed over.
  const std::string job_id = job::Job::_make_id();
  send(*landing_node_, "stop_landing", {{"job_id", job_id}});
  submit("FROM 127.0.0.1:9/velmora-missing:none\n", job_id);
  EXPECT_EQ(landing(job_id)->status(), "Building Image Failed");
  EXPECT_EQ(road().parked_stops().size(), 1u);
  sent_to_owner();

}

// A stop cuts a build under way within seconds, whatever its step does (here a step of ten
// minutes), and leaves nothing of it on the engine; a job waiting for a build thread, the two
// being busy, ends "Stopped" at once and is never built.
TEST_F(Landings, AStopCutsABuildUnderWayAndEndsAJobWaitingForItsBuildAtOnce) {
  befriend_owner();
  const std::string sleeper = "RUN [\"/bin/busybox\", \"sleep\", \"600\"]\n";
  std::vector<std::shared_ptr<Launcher>> building;
  std::vector<std::string> labels;
  for (int n = 0; n < 2; ++n) {
    const std::filesystem::path folder =
        job_folder_named("slow" + std::to_string(n), sleeper + std::string(job::kQuickJob));
    labels.push_back(test_label(folder));
    building.push_back(
        std::make_shared<Launcher>(folder, "slow", kDeviceId, kNodeId, launch_node_));
    building.back()->send();
  }
  deliver_and_go_on();
  // Each build runs its step of ten minutes in a container of the engine.
  for (const std::string& label : labels)
    ASSERT_TRUE(eventually([&] {
      return engine_.list_containers({{"label", label}, {"status", "running"}}).size() == 1;
    })) << label;

  Launcher waiting(job_folder_named("waiting", job::kQuickJob), "waiting", kDeviceId, kNodeId,
                   launch_node_);
  waiting.send();
  deliver_and_go_on();
  ASSERT_EQ(landing(waiting.id())->status(), "Received");
  waiting.control(job::Control::stop);
  deliver_and_go_on();
  EXPECT_EQ(statuses(*landing(waiting.id())),
            (std::vector<std::string>{"New", "Received", "Stopped"}));
  EXPECT_EQ(stored_status(waiting.id()), "Stopped");
  for (const auto& launch : building)
    EXPECT_EQ(landing(launch->id())->status(), "Building Image") << "still building";

  // One stop through the local API, one through the owner's package.
  EXPECT_EQ(road().control_landing(building[0]->id(), job::Control::stop), std::nullopt);
  building[1]->control(job::Control::stop);
  deliver_and_go_on();
  for (const auto& launch : building) {
    ASSERT_TRUE(eventually([&] { return landing(launch->id())->status() == "Stopped"; }))
        << joined(statuses(*landing(launch->id())));
    EXPECT_EQ(statuses(*landing(launch->id())),
              (std::vector<std::string>{"New", "Received", "Building Image", "Stopped"}));
    EXPECT_FALSE(landing(launch->id())->img_id());
    EXPECT_FALSE(landing(launch->id())->cntr_id());
  }
  ASSERT_TRUE(road().builds().wait_idle_for(testing::kUnderLoad));
  for (const auto& launch : building) EXPECT_EQ(stored_status(launch->id()), "Stopped");
  EXPECT_FALSE(landing(waiting.id())->img_id()) << "never built";
  for (const std::string& label : labels) {
    EXPECT_TRUE(eventually([&] { return engine_.list_containers({{"label", label}}, true).empty(); }))
        << label;
    EXPECT_TRUE(engine_.list_images({{"label", label}}, true).empty()) << label;
  }
  std::vector<std::string> reported = sent_to_owner();
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "job_update Building Image", "job_update Building Image",
                          "job_update Received", "job_update Received", "job_update Received",
                          "job_update Stopped", "job_update Stopped", "job_update Stopped"}));
  EXPECT_TRUE(attachments_left().empty());
}

// Before its container runs, a pause or an unpause is kept on the landing, in its store, the last
// word counting: a pause is applied once the container has started, and reported, while a pause
// then an unpause cancel out. A start then is answered that the container runs once built, and
// the owner hears the present status. Kept, they outlive a restart.
TEST_F(Landings, APauseBeforeTheStartIsKeptAndAppliedOnceTheContainerRuns) {
  befriend_owner();
  road().close();  // the builds wait, for the next start
  const auto paused = submit(job::kLongJob);
  const auto unpaused = submit(job::kLongJob);
  ASSERT_EQ(landing(paused->id())->status(), "Received");
  sent_to_owner();

  paused->control(job::Control::pause);
  unpaused->control(job::Control::pause);
  unpaused->control(job::Control::unpause);
  deliver();
  EXPECT_TRUE(landing(paused->id())->pause_kept());
  EXPECT_FALSE(landing(unpaused->id())->pause_kept());
  EXPECT_EQ(road().control_landing(paused->id(), job::Control::start),
            "Job " + paused->id() + " has no container running yet; it starts once built");
  EXPECT_EQ(sent_to_owner(), std::vector<std::string>{"job_update Received"});

  restart();
  road().start_resumed();
  ASSERT_TRUE(road().builds().wait_idle_for(testing::kUnderLoad));
  const auto landed = landing(paused->id());
  EXPECT_EQ(statuses(*landed), (std::vector<std::string>{"New", "Received", "Building Image",
                                                         "Building Container", "Running",
                                                         "Paused"}));
  EXPECT_EQ(engine_state(*landed->cntr_id()), "paused");
  EXPECT_FALSE(landed->pause_kept());
  EXPECT_EQ(stored_status(paused->id()), "Paused");
  const auto running = landing(unpaused->id());
  EXPECT_EQ(running->status(), "Running");
  EXPECT_EQ(engine_state(*running->cntr_id()), "running");
  std::vector<std::string> reported = sent_to_owner();
  EXPECT_EQ(std::count(reported.begin(), reported.end(), "job_update Paused"), 1);
  for (const auto& launch : {paused, unpaused})
    EXPECT_EQ(road().control_landing(launch->id(), job::Control::stop), std::nullopt);
}

// A stop that overtook its job is stored: a restart before the job comes keeps it, and the job
// ends "Stopped" without a container. Should a kill leave it parked after the landing kept it,
// the job's package handled again lets it go and changes nothing else.
TEST_F(Landings, AParkedStopOutlivesARestart) {
  befriend_owner();
  Launcher launch(job_folder_named("sim", job::kQuickJob), "sim", kDeviceId, kNodeId,
                  launch_node_);
  launch.control(job::Control::stop);
  deliver();
  ASSERT_EQ(road().parked_stops().size(), 1u);

  restart();
  launch.send();
  deliver();
  const auto stopped = landing(launch.id());
  ASSERT_NE(stopped, nullptr);
  EXPECT_EQ(statuses(*stopped), (std::vector<std::string>{"New", "Received", "Stopped"}));
  EXPECT_FALSE(stopped->img_id());
  EXPECT_FALSE(stopped->cntr_id());
  EXPECT_EQ(stored_status(launch.id()), "Stopped");
  EXPECT_EQ(road().parked_stops().size(), 0u);
  EXPECT_EQ(sent_to_owner(),
            (std::vector<std::string>{"job_update Received", "job_update Stopped"}));

  parked_stops().with(
      [&](ParkedStopList& list) { list.stops.emplace_back(launch.id(), kDeviceId); });
  parked_stops().dump();
  submit(job::kQuickJob, launch.id());
  EXPECT_EQ(road().parked_stops().size(), 0u);
  EXPECT_EQ(statuses(*landing(launch.id())), statuses(*stopped));
  EXPECT_TRUE(sent_to_owner().empty());
}

// Every control of an ended landing changes nothing and is answered alike, through the local API
// and from the owner: the log says so, and the owner hears the present status again, so that its
// launch does not end on the control's word.
TEST_F(Landings, EveryControlOfAnEndedLandingIsAnsweredAlike) {
  befriend_owner();
  const auto launch = submit("FROM 127.0.0.1:9/velmora-missing:none\n");
  const auto landed = landing(launch->id());
  const std::vector<std::string> history = statuses(*landed);
  const std::string ended =
      "Job " + launch->id() + " has ended with the status \"Building Image Failed\"";
  sent_to_owner();

  for (const job::ControlRow& row : job::kControls) {
    EXPECT_EQ(road().control_landing(launch->id(), row.control), ended) << row.word;
    launch->control(row.control);
  }
  deliver();
  EXPECT_EQ(statuses(*landed), history);
  EXPECT_EQ(sent_to_owner(),
            std::vector<std::string>(8, "job_update Building Image Failed"));
  const auto records = log_.records();
  for (const job::ControlRow& row : job::kControls) {
    const std::string line = ended + "; the " + std::string(row.word) + " changes nothing";
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&](const auto& record) { return record.message == line; }),
              2)
        << line;
  }
}

// A return of the results that fails for a passing reason keeps the landing watched and its
// container, and is tried again once its pause has passed, also after a restart, which keeps its
// tries; then the results go back once.
TEST_F(Landings, AReturnThatFailsForAPassingReasonIsTriedAgainAlsoAfterARestart) {
  const auto [launch, landed, cntr_id] = exited_job();

  backend_.server().script("/transfer/sendfilereq", {.status = 503, .body = "busy"});
  road().handle_exited_containers();
  EXPECT_EQ(landed->status(), "Running");
  EXPECT_EQ(landed->failed_returns(), 1);
  EXPECT_EQ(road().running_landers().find(cntr_id), landed);
  EXPECT_TRUE(engine_has(cntr_id));
  EXPECT_TRUE(sent_to_owner().empty());
  EXPECT_EQ(warnings().back(), "The results of job " + launch->id() +
                                   " could not go back (try 1); trying again in 5 s");
  const int requests = backend_.server().calls("/transfer/sendfilereq");
  road().handle_exited_containers();  // its pause has not passed
  EXPECT_EQ(backend_.server().calls("/transfer/sendfilereq"), requests);

  restart();
  const auto again = landing(launch->id());
  EXPECT_EQ(again->failed_returns(), 1);
  EXPECT_EQ(road().running_landers().find(cntr_id), again);
  road().handle_exited_containers();
  EXPECT_EQ(again->status(), "Complete");
  EXPECT_EQ(again->failed_returns(), 0);
  EXPECT_EQ(stored_status(launch->id()), "Complete");
  EXPECT_EQ(road().running_landers().size(), 0u);
  EXPECT_FALSE(engine_has(cntr_id));
  EXPECT_EQ(sent_to_owner(), (std::vector<std::string>{"job_results", "job_update Complete"}));
}

// A return that fails for good ends the landing with a status its owner sees, and only then is
// its container removed.
TEST_F(Landings, AReturnThatFailsForGoodEndsTheLandingContainerRemoved) {
  const auto [launch, landed, cntr_id] = exited_job();
  const std::string name = engine_.inspect_container(cntr_id)["Name"].get<std::string>().substr(1);

  backend_.server().script("/transfer/sendfilereq",
                           testing::FakeBackend::backend_answer(
                               {{"valid", false}, {"code", 5}, {"msg", "refused"}}));
  road().handle_exited_containers();
  EXPECT_EQ(statuses(*landed).back(), "Container Removed");
  EXPECT_EQ(stored_status(launch->id()), "Container Removed");
  EXPECT_EQ(road().running_landers().size(), 0u);
  EXPECT_FALSE(engine_has(cntr_id));
  EXPECT_EQ(sent_to_owner(), std::vector<std::string>{"job_update Container Removed"});
  const auto records = log_.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& record) {
    return record.level == utils::log::kError &&
           record.message == "skipping container '" + name + "'";
  }));
}

// A stop that comes once the container has ended by itself, before its return, stops nothing: the
// landing ends "Stopped" as the stop says, but how its job ended stays "exited".
TEST_F(Landings, AStopAfterTheContainerExitedLeavesItsEndExited) {
  const auto [launch, landed, cntr_id] = exited_job();
  road().handle_control_landing(kOwner, launch->id(), job::Control::stop);
  road().handle_exited_containers();
  EXPECT_EQ(landed->status(), "Stopped");
  EXPECT_EQ(landed->ending(), (job::Ending{0, job::End::exited}));
}

// A control the engine fails (it answers 5xx, or not at all) is thrown for its package to be
// handed on again, and changes nothing; one it refuses for good (404, 409) is logged, and the
// owner hears the landing's present status. A stand-in engine gives the answers.
TEST_F(Landings, AControlTheEngineFailsIsTriedAgainAndOneItRefusesTellsThePresentStatus) {
  const auto lander = std::make_shared<Lander>("elsewhere", "sim", kDeviceId, kNodeId, network(),
                                               "0123456789abcdef0123456789abcdef");
  lander->set_status("Running");
  lander->set_cntr({"c1", "quirky_name"});
  landings().with([&](job::Landings& stored) { stored.insert_or_assign(lander->id(), lander); });
  struct Case {
    int status;  // the engine's answer to the pause; 0: no engine answers
    bool passing;
  };
  for (const Case& c : {Case{500, true}, Case{503, true}, Case{0, true}, Case{404, false},
                        Case{409, false}}) {
    SCOPED_TRACE(c.status);
    std::optional<testing::FakeEngine> engine;
    std::optional<testing::EnvironmentSetting> no_engine;
    if (c.status == 0) {
      no_engine.emplace("DOCKER_HOST", "unix:///nonexistent/docker.sock");
    } else {
      engine.emplace();
      engine->answer("GET", "/containers/c1/json", 200, R"({"Id":"c1","Name":"/quirky_name"})");
      engine->answer("POST", "/containers/c1/pause", c.status, R"({"message":"engine says no"})");
      engine->serve();
    }
    try {
      road().handle_control_landing(kOwner, lander->id(), job::Control::pause);
      EXPECT_FALSE(c.passing) << "not thrown";
    } catch (const std::exception& e) {
      EXPECT_TRUE(c.passing) << e.what();
      EXPECT_TRUE(passing_failure(e)) << e.what();
    }
    EXPECT_EQ(lander->status(), "Running");
    EXPECT_EQ(sent_to_owner(), c.passing ? std::vector<std::string>{}
                                         : std::vector<std::string>{"job_update Running"});
    if (!c.passing) {
      EXPECT_EQ(warnings().back(), "Job " + lander->id() +
                                       " could not take the control 'pause'; its status "
                                       "\"Running\" goes back");
    }
  }
  landings().with([](job::Landings& stored) { stored.clear(); });
}

}  // namespace
}  // namespace velmora::model
