// The launch: what it sends to the landing node, and the words it records once a package has gone.
#include <gtest/gtest.h>

#include <fstream>

#include "job_fixture.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::job {
namespace {

// Each test gets a job folder "sim.new" that holds a one-line Dockerfile, so a send has a folder
// to attach.
class LauncherTest : public JobFixture {
 protected:
  LauncherTest() {
    std::filesystem::create_directory(job_);
    std::ofstream(job_ / "Dockerfile") << "FROM scratch\n";
  }

  // It is initialised before the constructor body runs, so the body can create it. The first test
  // expects the launch name "sim" from this folder named "sim.new".
  const std::filesystem::path job_ = folder_.path() / "sim.new";
};

TEST_F(LauncherTest, SendsTheFolderWithItsIdAndNameThenRecordsSent) {
  const auto launch = make_launcher(job_);
  EXPECT_EQ(launch->name(), "sim");
  // No results are recorded before the job runs, so the stored form shows "None".
  EXPECT_EQ(launch->to_dict()["results_path"], "None");
  launch->send();
  // The launch records "Sent" only after the send succeeds, following the "New" it started with.
  EXPECT_EQ(statuses(*launch), (std::vector<std::string>{"New", "Sent"}));

  const auto packages = packages_for(*landing_node_);
  ASSERT_EQ(packages.size(), 1u);
  const utils::Value& label = packages[0].label;
  EXPECT_EQ(label["origin"], kDeviceId);
  EXPECT_EQ(label["subject"], "job_submission");
  EXPECT_EQ(label["job_id"], launch->id());
  EXPECT_EQ(label["job_name"], "sim");
  // The attachment holds the job folder's content: the Dockerfile written by the fixture comes
  // back byte for byte.
  ASSERT_TRUE(packages[0].attachment);
  std::ifstream dockerfile(*packages[0].attachment / "Dockerfile");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(dockerfile), {}), "FROM scratch\n");
}

TEST_F(LauncherTest, EachControlSendsItsPackageThenRecordsTheLaunchsWord) {
  const auto launch = make_launcher(job_);
  launch->control(Control::stop);
  // The same control given twice is sent and recorded twice, with no check against the last
  // status.
  launch->control(Control::stop);
  launch->control(Control::start);
  launch->control(Control::pause);
  launch->control(Control::unpause);
  EXPECT_EQ(statuses(*launch), (std::vector<std::string>{"New", "Stopping", "Stopping", "Starting",
                                                          "Pausing", "Unpausing"}));
  const auto packages = packages_for(*landing_node_);
  EXPECT_EQ(summaries(packages),
            (std::vector<std::string>{"stop_landing", "stop_landing", "start_landing",
                                      "pause_landing", "unpause_landing"}));
  for (const auto& package : packages) {
    EXPECT_EQ(package.label["job_id"], launch->id());
    // Control packages name the job only by id; only the submission carries job_name.
    EXPECT_FALSE(package.label.contains("job_name"));
    EXPECT_TRUE(package.attachment);
  }
}

TEST_F(LauncherTest, AFailedSendRecordsNothing) {
  // The folder does not exist, so both send and control fail on the file system with OSError.
  const auto launch = make_launcher(folder_.path() / "gone");
  EXPECT_THROW(launch->send(), utils::OSError);
  EXPECT_THROW(launch->control(Control::stop), utils::OSError);

  const auto refused = make_launcher(job_);
  // The backend now refuses the send request, which reaches the launcher as a ValidityError.
  backend_.server().script("/transfer/sendfilereq",
                           testing::FakeBackend::backend_answer(
                               {{"valid", false}, {"code", 5}, {"msg", "refused"}}));
  EXPECT_THROW(refused->send(), networking::ValidityError);

  // Neither failure added a status, and no package reached the landing node.
  EXPECT_EQ(statuses(*launch), std::vector<std::string>{"New"});
  EXPECT_EQ(statuses(*refused), std::vector<std::string>{"New"});
  EXPECT_TRUE(packages_for(*landing_node_).empty());
}

}  // namespace
}  // namespace velmora::job
