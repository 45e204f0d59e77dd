// The limits of friends' jobs on the job road, against the engine of the environment: the time
// limit of a running job, and the slots of the jobs whose containers run at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

#include "job_road_fixture.hpp"
#include "testing/eventually.hpp"
#include "velmora/boxwright/engine_time.hpp"

namespace velmora::model {
namespace {

using job::Launcher;
using networking::kDeviceId;
using testing::eventually;

// Sleeps a second, then ends.
constexpr std::string_view kShortJob =
    "CMD [\"/bin/busybox\", \"sh\", \"-c\", \"/bin/busybox sleep 1; echo slept\"]\n";

class JobLimitsOnTheRoad : public JobRoadFixture {
 protected:
  void SetUp() override {
    friends().with([](DeviceIds& friends) { friends.insert(utils::s2b(kDeviceId)); });
    friends().dump();
  }

  // A friend's job of steps, sent to the node; delivered by the caller.
  std::string send_job(std::string_view steps) {
    Launcher launch(job_folder_named("limited", steps), "limited", kDeviceId, kNodeId,
                    launch_node_);
    launch.send();
    return launch.id();
  }

  std::vector<std::string> sent_to_owner() { return drain(*launch_node_); }

  // With one slot: a long job running and a short one waiting for the slot, their reports so
  // far drained.
  void one_running_one_waiting(std::string& running, std::string& waiting) {
    restart({.limits = {.slots = 1}});
    running = send_job(job::kLongJob);
    waiting = send_job(kShortJob);
    deliver();
    ASSERT_EQ(landing(running)->status(), "Running");
    ASSERT_EQ(landing(waiting)->status(), "Received");
    sent_to_owner();
  }

  // Whether the watch, passing again and again, comes to end landed with status.
  bool watched_until(const std::shared_ptr<job::Lander>& landed, std::string_view status) {
    return eventually([&] {
      road().handle_exited_containers();
      return landed->status() == status;
    });
  }

  // How often the log holds message.
  std::size_t logged(const std::string& message) const {
    const std::vector<std::string> lines = model_log();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), message));
  }
};

// At the time limit the node stops the job as its owner's stop would: its results go back and it
// ends "Stopped", the limit named in one log line and kept with the landing. The deadline counts
// from the container's start as the engine has it, so a restart does not put it off.
TEST_F(JobLimitsOnTheRoad, ASleepingJobIsStoppedAtTheTimeLimit) {
  const RoadSettings limited{.limits = {.time_seconds = 1, .network = "none"}};
  restart(limited);
  const std::string id = send_job(job::kLongJob);
  deliver();
  ASSERT_EQ(landing(id)->status(), "Running");
  const utils::Value host_config =
      engine_.inspect_container(*landing(id)->cntr_id())["HostConfig"];
  const JobLimits& limits = road().limits();
  EXPECT_EQ(host_config["NanoCpus"], limits.nano_cpus);
  EXPECT_EQ(host_config["Memory"], limits.memory_bytes);
  EXPECT_EQ(host_config["MemorySwap"], limits.memory_bytes);
  EXPECT_EQ(host_config["PidsLimit"], 4096);
  EXPECT_EQ(host_config["NetworkMode"], "none");
  EXPECT_EQ(host_config["SecurityOpt"], utils::Value({"no-new-privileges"}));

  restart(limited);  // watched again, with its container's start
  const auto landed = landing(id);
  ASSERT_TRUE(eventually([&] {
    road().stop_overdue_landings();
    return landed->status() != "Running";
  }));
  EXPECT_EQ(landed->status(), "Stopping");
  EXPECT_TRUE(landed->stopped_at_time_limit());
  road().stop_overdue_landings();  // stopped once
  ASSERT_TRUE(watched_until(landed, "Stopped"));
  EXPECT_EQ(sent_to_owner(),
            (std::vector<std::string>{"job_update Received", "job_update Building Image",
                                      "job_update Building Container", "job_update Running",
                                      "job_update Stopping", "job_results",
                                      "job_update Stopped"}));
  ASSERT_TRUE(landed->ending());
  EXPECT_EQ(landed->ending()->end, job::End::time_limit);
  EXPECT_EQ(logged("Job " + id +
                   " has run for 1 s, the time limit of a job here (--job-time); stopping it"),
            1u);
  restart();
  EXPECT_TRUE(landing(id)->stopped_at_time_limit()) << "kept in the store";
  EXPECT_EQ(stored_status(id), "Stopped");
}

// A stop at the time limit whose "Stopping" cannot be reported stands all the same: the job
// ends "time limit", not as a user's stop.
TEST_F(JobLimitsOnTheRoad, AStopAtTheTimeLimitWhoseReportFailsStillEndsAtTheTimeLimit) {
  restart({.limits = {.time_seconds = 1}});
  const std::string id = send_job(job::kLongJob);
  deliver();
  const auto landed = landing(id);
  ASSERT_EQ(landed->status(), "Running");
  backend_.server().script("/transfer/sendfilereq", {.status = 503, .body = "busy"});
  ASSERT_TRUE(eventually([&] {
    road().stop_overdue_landings();
    return landed->status() != "Running";
  }));
  EXPECT_EQ(landed->status(), "Stopping");
  EXPECT_TRUE(landed->stopped_at_time_limit());
  ASSERT_TRUE(watched_until(landed, "Stopped"));
  ASSERT_TRUE(landed->ending());
  EXPECT_EQ(landed->ending()->end, job::End::time_limit);
}

// With one slot, three jobs run one after another in the order they came, also when the node
// restarts meanwhile: the others wait as "Received", each with a log line.
TEST_F(JobLimitsOnTheRoad, ThreeJobsWithOneSlotNeverRunTwoAtOnce) {
  const RoadSettings one_slot{.limits = {.slots = 1}};
  restart(one_slot);
  std::vector<std::string> ids;
  for (int n = 0; n < 3; ++n) ids.push_back(send_job(kShortJob));
  deliver();
  EXPECT_NE(landing(ids[0])->cntr_id(), std::nullopt);
  for (const std::string& waiting : {ids[1], ids[2]}) {
    EXPECT_EQ(landing(waiting)->status(), "Received");
    EXPECT_EQ(logged("Job " + waiting + " waits for a free slot (--job-slots 1)"), 1u);
  }
  restart(one_slot);
  road().start_resumed();

  // Each container's run, read before its return removes it: no return runs while a container
  // does, and no container starts before a slot is freed by a return.
  std::map<std::string, std::pair<boxwright::EngineTime, boxwright::EngineTime>> runs;
  ASSERT_TRUE(eventually([&] {
    int running = 0;
    for (const std::string& id : ids) {
      const std::optional<std::string> cntr_id = landing(id)->cntr_id();
      if (!cntr_id || !engine_has(*cntr_id)) continue;
      const utils::Value state = engine_.inspect_container(*cntr_id)["State"];
      if (state["Status"] == "running") ++running;
      if (state["Status"] == "exited")
        runs[id] = {*boxwright::engine_time(state["StartedAt"].get<std::string>()),
                    *boxwright::engine_time(state["FinishedAt"].get<std::string>())};
    }
    EXPECT_LE(running, 1);
    if (running == 0) {
      road().handle_exited_containers();
      EXPECT_TRUE(road().builds().wait_idle_for(testing::kUnderLoad));
    }
    return std::all_of(ids.begin(), ids.end(),
                       [&](const std::string& id) { return landing(id)->status() == "Complete"; });
  }));
  ASSERT_EQ(runs.size(), 3u);
  for (std::size_t n = 1; n < ids.size(); ++n)
    EXPECT_LE(runs[ids[n - 1]].second, runs[ids[n]].first) << "job " << n << " began too soon";
}

// A job stopped while it waits for a slot ends "Stopped" at once and is never built.
TEST_F(JobLimitsOnTheRoad, AStopOfAWaitingJobEndsItAtOnce) {
  std::string running, waiting;
  ASSERT_NO_FATAL_FAILURE(one_running_one_waiting(running, waiting));

  EXPECT_EQ(road().control_landing(waiting, job::Control::stop), std::nullopt);
  EXPECT_EQ(statuses(*landing(waiting)), (std::vector<std::string>{"New", "Received", "Stopped"}));
  EXPECT_EQ(stored_status(waiting), "Stopped");
  EXPECT_EQ(sent_to_owner(), std::vector<std::string>{"job_update Stopped"});
  ASSERT_TRUE(road().builds().wait_idle_for(testing::kUnderLoad));
  EXPECT_EQ(road().slots().waiting(), 0u);

  // The slot it never took goes to no one.
  EXPECT_EQ(road().control_landing(running, job::Control::stop), std::nullopt);
  ASSERT_TRUE(watched_until(landing(running), "Stopped"));
  ASSERT_TRUE(road().builds().wait_idle_for(testing::kUnderLoad));
  EXPECT_FALSE(landing(waiting)->img_id());
  EXPECT_TRUE(attachments_left().empty()) << "its folder is gone";
}

// A stop of a waiting job whose report fails still ends it in the store: a restart does not run
// it again.
TEST_F(JobLimitsOnTheRoad, AStopOfAWaitingJobWhoseReportFailsIsStored) {
  std::string running, waiting;
  ASSERT_NO_FATAL_FAILURE(one_running_one_waiting(running, waiting));

  backend_.server().script("/transfer/sendfilereq", {.status = 503, .body = "busy"});
  road().control_landing(waiting, job::Control::stop);
  EXPECT_EQ(stored_status(waiting), "Stopped");
  EXPECT_EQ(sent_to_owner(), std::vector<std::string>{"job_update Stopped"}) << "told again";

  EXPECT_EQ(road().control_landing(running, job::Control::stop), std::nullopt);
  ASSERT_TRUE(watched_until(landing(running), "Stopped"));
  ASSERT_TRUE(road().builds().wait_idle_for(testing::kUnderLoad));
  EXPECT_FALSE(landing(waiting)->img_id()) << "never built";
}

// A container that started though its "Running" could not be reported keeps its slot and is
// watched: the next job waits for it, and its results go back once it exits.
TEST_F(JobLimitsOnTheRoad, AStartedJobWhoseRunningReportFailedKeepsItsSlot) {
  const RoadSettings one_slot{.limits = {.slots = 1}};
  const auto made = std::make_shared<job::Lander>(job_folder_named("limited", kShortJob),
                                                  "limited", kDeviceId, kNodeId, network());
  made->receive();
  made->build();  // its container made, not yet started: the take-up resumes it
  landings().with([&](job::Landings& stored) { stored.insert_or_assign(made->id(), made); });
  landings().dump();
  restart(one_slot);
  const std::string next = send_job(kShortJob);
  sent_to_owner();

  backend_.server().script("/transfer/sendfilereq", {.status = 503, .body = "busy"});
  road().start_resumed();
  ASSERT_TRUE(road().builds().wait_idle_for(testing::kUnderLoad));
  const auto started = landing(made->id());
  ASSERT_EQ(started->status(), "Running");
  EXPECT_EQ(road().running_landers().find(*started->cntr_id()), started);
  EXPECT_EQ(road().slots().held(), 1u);

  deliver();
  EXPECT_EQ(landing(next)->status(), "Received") << "no slot is free";
  ASSERT_TRUE(watched_until(started, "Complete"));
  ASSERT_TRUE(road().builds().wait_idle_for(testing::kUnderLoad));
  EXPECT_NE(landing(next)->status(), "Received") << "its slot went on";
}

// A job whose container is removed behind the node's back ends "Container Removed" at the next
// pass of the watch, and its slot goes to the next job.
TEST_F(JobLimitsOnTheRoad, AJobWhoseContainerVanishedFreesItsSlot) {
  std::string gone, next;
  ASSERT_NO_FATAL_FAILURE(one_running_one_waiting(gone, next));

  engine_.remove_container(*landing(gone)->cntr_id(), {.force = true});
  road().handle_exited_containers();
  EXPECT_EQ(landing(gone)->status(), "Container Removed");
  EXPECT_EQ(stored_status(gone), "Container Removed");
  ASSERT_TRUE(road().builds().wait_idle_for(testing::kUnderLoad));
  const std::vector<std::string> reported = sent_to_owner();
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.front(), "job_update Container Removed");
  EXPECT_EQ(landing(next)->status(), "Running") << "the slot went on";
  EXPECT_EQ(road().running_landers().find(*landing(gone)->cntr_id()), nullptr);
  road().handle_exited_containers();
  EXPECT_NE(landing(next)->status(), "Container Removed") << "its container is there";
}

}  // namespace
}  // namespace velmora::model
