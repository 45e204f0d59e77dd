// The landing record: what it reports to the owner, its engine lookups, and the four controls
// acting on a real container.
#include <gtest/gtest.h>

#include "job_fixture.hpp"
#include "testing/environment_setting.hpp"
#include "velmora/boxwright/engine/engine_error.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/stores/pickled_object.hpp"

namespace velmora::job {
namespace {

using Strings = std::vector<std::string>;

// make_lander reports "Received" by default; with false the record stays at "New" and sends
// nothing. Each update_status records and sends, a repeat too. Every report goes from the peer to
// the owner, names the job, and has no attachment.
TEST_F(JobFixture, ALandingReportsReceivedOnlyWhenAsked) {
  const auto landing = make_lander(folder_.path(), "job-1");
  const auto quiet = make_lander(folder_.path(), "job-2", false);
  EXPECT_EQ(statuses(*landing), (Strings{"New", "Received"}));
  EXPECT_EQ(statuses(*quiet), Strings{"New"});

  landing->update_status("Running");
  landing->update_status("Running");
  EXPECT_EQ(statuses(*landing), (Strings{"New", "Received", "Running", "Running"}));
  // Reports arrive on the launch node; the quiet landing sent none.
  const auto packages = packages_for(*launch_node_);
  EXPECT_EQ(summaries(packages),
            (Strings{"job_update Received", "job_update Running", "job_update Running"}));
  for (const auto& package : packages) {
    EXPECT_EQ(package.label["origin"], kPeerId);
    EXPECT_EQ(package.label["dest"], kDeviceId);
    EXPECT_EQ(package.label["job_id"], "job-1");
    EXPECT_FALSE(package.attachment);
  }
}

TEST_F(JobFixture, WithoutAContainerNothingAsksTheEngineAndEveryStepFailsClearly) {
  // DOCKER_HOST points at a socket that does not exist, so any engine call would fail; the
  // expected messages show each step refuses first on the missing container.
  const testing::EnvironmentSetting no_engine("DOCKER_HOST", "unix:///nonexistent/docker.sock");
  const auto landing = make_lander(folder_.path(), "job-1", false);
  // With no ids, cntr() and img() give empty without an engine lookup.
  EXPECT_FALSE(landing->cntr());
  EXPECT_FALSE(landing->img());

  const std::pair<std::function<void()>, std::string> steps[] = {
      {[&] { landing->control(Control::start); }, "Could not start; container not built for job job-1"},
      {[&] { landing->control(Control::pause); }, "Could not pause; container not built for job job-1"},
      {[&] { landing->control(Control::unpause); }, "Could not unpause; container not built for job job-1"},
      {[&] { landing->send_results(); },
       "Could not send results; container not built for job job-1"},
  };
  // Each step must throw utils::RuntimeError with exactly its message.
  for (const auto& [step, message] : steps) {
    try {
      step();
      ADD_FAILURE() << "no error: " << message;
    } catch (const utils::RuntimeError& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // A refused step records no status, sends no package and makes no results folder in the
  // temporary directory.
  EXPECT_EQ(statuses(*landing), Strings{"New"});
  EXPECT_TRUE(packages_for(*launch_node_).empty());
  for (const std::string& name : temp_names()) EXPECT_FALSE(name.starts_with("velmora-results-"));
}

// A stop that comes before the container runs is kept, with the record, and the build honours it
// before it asks the engine anything; a stop of an ended landing changes nothing.
TEST_F(JobFixture, AStopBeforeTheContainerRunsIsKeptAndOneAfterTheEndChangesNothing) {
  // Again no engine is reachable, so "Stopped" must come without asking it.
  const testing::EnvironmentSetting no_engine("DOCKER_HOST", "unix:///nonexistent/docker.sock");
  const auto landing = make_lander(folder_.path(), "job-1");
  // A stop before any container is kept rather than applied, and records no status.
  EXPECT_EQ(landing->control(Control::stop), Lander::ControlTaken::kept);
  EXPECT_TRUE(landing->stop_kept());
  EXPECT_EQ(statuses(*landing), (Strings{"New", "Received"}));
  const auto unstopped = make_lander(folder_.path(), "job-2", false);
  const std::filesystem::path file = folder_.path() / "landings.bin";
  // After being written out and read back through PickledObject, the kept stop is still there with
  // its record, and the unstopped landing reads back without one.
  utils::PickledObject<Landings>(file, [&] {
    return Landings{{"job-1", landing}, {"job-2", unstopped}};
  }).dump();
  const Landings read = utils::PickledObject<Landings>(file, [] { return Landings(); }).snapshot();
  EXPECT_TRUE(read.find("job-1")->second->stop_kept());
  EXPECT_FALSE(read.find("job-2")->second->stop_kept());

  // run sees the kept stop and ends the landing "Stopped" before any engine call.
  landing->run();
  EXPECT_EQ(statuses(*landing), (Strings{"New", "Received", "Stopped"}));
  // A stop after the end reports ended and records nothing.
  EXPECT_EQ(landing->control(Control::stop), Lander::ControlTaken::ended);
  landing->report_status();  // sent again, not recorded
  EXPECT_EQ(statuses(*landing), (Strings{"New", "Received", "Stopped"}));
  // The second "Stopped" is the one report_status sent again.
  EXPECT_EQ(summaries(packages_for(*launch_node_)),
            (Strings{"job_update Received", "job_update Stopped", "job_update Stopped"}));
}

// On a real long job, each control changes the engine's state and then reports: pause "Paused",
// unpause "Unpaused", stop "Stopping", start "Started".
TEST_F(JobFixture, TheControlsActOnTheContainerThenReport) {
  const auto job = job_folder(kLongJob);
  const auto landing = make_lander(job.path());
  landing->run();
  const std::string id = *landing->cntr_id();
  EXPECT_EQ(engine_state(id), "running");

  landing->control(Control::pause);
  EXPECT_EQ(engine_state(id), "paused");
  landing->control(Control::unpause);
  EXPECT_EQ(engine_state(id), "running");
  landing->control(Control::stop);
  EXPECT_EQ(engine_state(id), "exited");
  // The engine already says exited, yet the record stays at "Stopping" until the results are
  // returned.
  EXPECT_EQ(landing->status(), "Stopping");
  landing->control(Control::start);
  EXPECT_EQ(engine_state(id), "running");
  landing->control(Control::stop);

  landing->send_results();  // stopped: the results report "Stopped"
  // After a stop, returning the results removes the container.
  EXPECT_FALSE(engine_has(id));
  EXPECT_EQ(summaries(packages_for(*launch_node_)),
            (Strings{"job_update Received", "job_update Building Image",
                     "job_update Building Container", "job_update Running", "job_update Paused",
                     "job_update Unpaused", "job_update Stopping", "job_update Started",
                     "job_update Stopping", "job_results", "job_update Stopped"}));
}

// When the engine throws, the error goes through unchanged and the status stays as it was.
TEST_F(JobFixture, AControlTheEngineRefusesRecordsNothing) {
  const auto job = job_folder(kLongJob);
  const auto landing = make_lander(job.path());
  landing->run();
  EXPECT_THROW(landing->control(Control::unpause), boxwright::engine::EngineError);  // it is not paused
  engine_.remove_container(*landing->cntr_id(), {.force = true});
  // After a forced removal outside the landing, stop meets NotFoundError.
  EXPECT_THROW(landing->control(Control::stop), boxwright::engine::NotFoundError);
  EXPECT_EQ(landing->status(), "Running");
}

}  // namespace
}  // namespace velmora::job
