// The command-line client as a user runs it: two velmorad processes, alice's and bob's, each in a
// working folder of its own, on the fakes' process and the engine of the environment, driven by
// `velmora` alone: the login, the start, a friend, a job waited for to its results, a refused
// control and any route through `api`; and a start of velmorad anew, brought up by the kept login.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "testing/eventually.hpp"
#include "testing/processes/client_run.hpp"
#include "testing/processes/velmorad_process.hpp"
#include "tests/scenarios/scenario_fixture.hpp"
#include "velmora/utils/text/json_parse.hpp"

namespace velmora::scenarios {
namespace {

namespace fs = std::filesystem;
using testing::ClientRun;
using testing::eventually;
using utils::Value;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string shown(const ClientRun& run) {
  return "status " + std::to_string(run.status) + "\nout:\n" + run.out + "err:\n" + run.err;
}

class ClientRoad : public ScenarioFixture {
 protected:
  // User's velmorad in <test folder>/<user>, polling every second.
  std::unique_ptr<testing::VelmoradProcess> start_daemon(const std::string& user) {
    return std::make_unique<testing::VelmoradProcess>(
        VELMORAD_PATH,
        std::vector<std::string>{"--devpoll", "1", "--filepoll", "1", "--cntrrpoll", "1"},
        folder_.path() / user, folder_.path() / (user + "-tmp"), fakes().node_environment());
  }

  // velmora with args on the node in folder; input on its standard input when given.
  ClientRun velmora(const fs::path& folder, std::vector<std::string> args,
                    const std::optional<std::string>& input = std::nullopt,
                    std::chrono::milliseconds within = testing::kUnderLoad) {
    args.insert(args.begin(), {"--folder", folder.string()});
    return testing::run_client(VELMORA_CLIENT_PATH, args, folder_.path() / "runs",
                               fakes().node_environment(), input, within);
  }

  // The node's device id, through `velmora --json api`.
  std::string device_id(const fs::path& folder) {
    const ClientRun run = velmora(folder, {"--json", "api", "GET", "/getMyUUID"});
    EXPECT_EQ(run.status, 0) << shown(run);
    return utils::parse_json(run.out).value("myuuid", "");
  }
};

TEST_F(ClientRoad, TheClientTakesTwoNodesThroughAJob) {
  auto alice = start_daemon("alice");
  auto bob = start_daemon("bob");
  const fs::path alice_folder = alice->folder();
  const fs::path bob_folder = bob->folder();

  // 1. Logins: alice's password from a file, bob's on standard input; each kept for its user.
  const fs::path password = folder_.path() / "password";
  std::ofstream(password) << "alice's secret\n";
  const ClientRun alice_login =
      velmora(alice_folder, {"login", "--user", "alice", "--password-file", password.string()});
  EXPECT_EQ(alice_login.status, 0) << shown(alice_login);
  EXPECT_EQ(alice_login.out, "Logged velmorad at https://localhost:" +
                                 std::to_string(alice->port()) + "/ in as alice; the login is "
                                 "kept in " + (alice_folder / "velmora-cli.token").string() + "\n");
  const ClientRun bob_login = velmora(bob_folder, {"login", "--user", "bob"}, "bob's secret");
  EXPECT_EQ(bob_login.status, 0) << shown(bob_login);
  for (const fs::path& folder : {alice_folder, bob_folder}) {
    struct stat info {};
    ASSERT_EQ(::stat((folder / "velmora-cli.token").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // A second login of the same user finds its node logged in already.
  const ClientRun again =
      velmora(alice_folder, {"login", "--user", "alice", "--password-file", password.string()});
  EXPECT_EQ(again.status, 0) << shown(again);
  EXPECT_NE(again.out.find("was logged in as alice already"), std::string::npos) << again.out;
  const ClientRun unknown_user =
      velmora(alice_folder, {"login", "--user", "mallory", "--password-file", password.string()});
  EXPECT_EQ(unknown_user.status, 1);
  EXPECT_EQ(unknown_user.err,
            "velmora: the identity provider refused the login of mallory: Wrong email or "
            "password. (invalid_grant)\n");

  // 2. Each node brought up: registered, its polls started.
  for (const fs::path& folder : {alice_folder, bob_folder}) {
    const ClientRun start = velmora(folder, {"start"});
    EXPECT_EQ(start.status, 0) << shown(start);
    EXPECT_NE(start.out.find("is registered with the backend and its polls run"),
              std::string::npos);
  }
  const std::string alice_id = device_id(alice_folder);
  const std::string bob_id = device_id(bob_folder);
  ASSERT_FALSE(alice_id.empty() || bob_id.empty());
  ASSERT_TRUE(eventually([&] {
    return velmora(alice_folder, {"devices"}).out.find(bob_id) != std::string::npos &&
           velmora(bob_folder, {"devices"}).out.find(alice_id) != std::string::npos;
  }));

  // 3. Before bob counts alice a friend, her job is rejected: --wait ends with status 1.
  const fs::path job = sim_folder();
  const ClientRun rejected = velmora(
      alice_folder, {"send", job.string(), "--to", bob_id, "--wait", "--timeout", "300"});
  EXPECT_EQ(rejected.status, 1) << shown(rejected);
  EXPECT_EQ(lines_of(rejected.out).back(), "Rejected") << shown(rejected);
  EXPECT_NE(rejected.err.find("ended with the status \"Rejected\""), std::string::npos)
      << shown(rejected);

  // 4. Bob declares alice a friend; his listing shows her profile.
  const ClientRun added = velmora(bob_folder, {"friends", "add", alice_id});
  EXPECT_EQ(added.status, 0) << shown(added);
  EXPECT_EQ(added.out, "Device " + alice_id + " is a friend of this node\n");
  const std::vector<std::string> friends = lines_of(velmora(bob_folder, {"friends"}).out);
  ASSERT_EQ(friends.size(), 2u);
  EXPECT_TRUE(std::regex_match(friends[0], std::regex("DEVICE +USER +HOST"))) << friends[0];
  EXPECT_TRUE(std::regex_match(friends[1], std::regex(alice_id + " +alice +\\S+"))) << friends[1];

  // 5. The job, waited for to its results.
  const ClientRun sent = velmora(
      alice_folder, {"send", job.string(), "--to", bob_id, "--wait", "--timeout", "600"},
      std::nullopt, std::chrono::minutes(11));
  EXPECT_EQ(sent.status, 0) << shown(sent) << alice->log() << bob->log();
  const std::vector<std::string> lines = lines_of(sent.out);
  ASSERT_GE(lines.size(), 3u) << shown(sent);
  const std::string job_id = lines.front();
  ASSERT_TRUE(std::regex_match(job_id, std::regex("[0-9a-f]{32}"))) << shown(sent);
  janitor_.image("sim:" + job_id);
  const Statuses printed(lines.begin() + 1, lines.end() - 1);
  EXPECT_EQ(printed, kLaunchRoad) << shown(sent);
  const fs::path results = alice_folder / "results" / ("sim_" + job_id);
  EXPECT_EQ(lines.back(), "results: " + results.string());
  EXPECT_EQ(read_text(results / "output.log"), "hello-from-job\n");

  // 6. The histories, as tables and as the node gives them.
  const std::vector<std::string> jobs = lines_of(velmora(alice_folder, {"jobs"}).out);
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_TRUE(std::regex_match(jobs[0], std::regex("JOB +NAME +TO +STATUS +EXIT +END +RESULTS")))
      << jobs[0];
  EXPECT_TRUE(std::regex_search(jobs[1], std::regex(" +Rejected +- +- +-$"))) << jobs[1];
  EXPECT_TRUE(std::regex_search(jobs[2], std::regex("^" + job_id + " +sim +" + bob_id +
                                                    " +Complete +0 +exited +.*results/sim_" +
                                                    job_id + "$")))
      << jobs[2];
  const ClientRun work = velmora(bob_folder, {"--json", "work"});
  EXPECT_EQ(work.status, 0);
  const Value work_history = utils::parse_json(work.out);
  EXPECT_EQ(work_history.at("success"), true);
  ASSERT_FALSE(work_history.at("job_dict").empty());
  EXPECT_EQ(work_history.at("job_dict").back().at("id"), job_id);

  // A job that exits 3 is "Complete", and the wait fails on its exit status.
  const ClientRun failing = velmora(
      alice_folder,
      {"send", busybox_job("three", "CMD [\"/bin/sh\",\"-c\",\"exit 3\"]\n", {}).string(),
       "--to", bob_id, "--wait", "--timeout", "600"},
      std::nullopt, std::chrono::minutes(11));
  EXPECT_EQ(failing.status, 1) << shown(failing);
  const std::string failing_id = lines_of(failing.out).front();
  janitor_.image("three:" + failing_id);
  EXPECT_EQ(failing.err, "velmora: job " + failing_id + " ended with the exit status 3\n")
      << shown(failing);
  const std::vector<std::string> work_lines = lines_of(velmora(bob_folder, {"work"}).out);
  ASSERT_EQ(work_lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(work_lines[0], std::regex("JOB +NAME +FROM +STATUS +EXIT +END")))
      << work_lines[0];
  EXPECT_TRUE(std::regex_match(work_lines[2], std::regex(failing_id + " +three +" + alice_id +
                                                         " +Complete +3 +exited")))
      << work_lines[2];

  // 7. A refused control: the job has ended.
  const ClientRun stop = velmora(alice_folder, {"stop", job_id});
  EXPECT_EQ(stop.status, 1);
  EXPECT_EQ(stop.err, "velmora: Job " + job_id + " has ended with the status \"Complete\"\n");
  EXPECT_EQ(stop.out, "");

  // 8. Any route through api, its answer printed as it came.
  const ClientRun backend = velmora(alice_folder, {"api", "GET", "/backend"});
  EXPECT_EQ(backend.status, 0);
  EXPECT_EQ(backend.out, fakes().backend_url() + "\n");
  const ClientRun name = velmora(alice_folder, {"api", "get", "/getMyName"});
  EXPECT_EQ(name.status, 0);
  EXPECT_EQ(utils::parse_json(name.out).at("success"), true);
  const ClientRun nowhere = velmora(alice_folder, {"api", "GET", "/nowhere"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.err, "velmora: HTTP 404 Not Found\n");
  const ClientRun refused = velmora(alice_folder, {"api", "POST", "/stopLaunch", "{}"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "velmora: 'job_id'\n");

  // 9. A job to an id the backend does not list is refused, and nothing is recorded.
  const ClientRun nobody = velmora(alice_folder, {"send", job.string(), "--to", "no-such-device"});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.err,
            "velmora: File failed to send: the backend lists no device no-such-device\n");
  EXPECT_EQ(lines_of(velmora(alice_folder, {"jobs"}).out).size(), 4u);

  // 10. An access token kept past its expiry: a new one from the refresh grant, kept in turn.
  const fs::path token_file = alice_folder / "velmora-cli.token";
  Value kept = utils::parse_json(read_text(token_file));
  kept["expires_at"] = 0;
  std::ofstream(token_file) << kept.dump();
  const ClientRun refreshed = velmora(alice_folder, {"jobs"});
  EXPECT_EQ(refreshed.status, 0) << shown(refreshed);
  EXPECT_GT(utils::parse_json(read_text(token_file)).at("expires_at").get<std::int64_t>(), 0);
}

// velmorad started anew logs nobody in: `velmora start` logs it in again with the kept login.
TEST_F(ClientRoad, AStartOfVelmoradAnewIsBroughtUpByTheKeptLogin) {
  auto alice = start_daemon("alice");
  const fs::path folder = alice->folder();
  EXPECT_EQ(velmora(folder, {"login", "--user", "alice"}, "secret").status, 0);
  EXPECT_EQ(velmora(folder, {"start"}).status, 0);
  const std::string id = device_id(folder);

  alice.reset();  // interrupted: it removes its files, its URL file among them
  EXPECT_FALSE(fs::exists(folder / "velmorad.url"));
  EXPECT_EQ(velmora(folder, {"jobs"}).status, 1);
  alice = start_daemon("alice");
  EXPECT_EQ(velmora(folder, {"api", "GET", "/getMyUUID"}).status, 1);  // "User unauthenticated"
  const ClientRun start = velmora(folder, {"start"});
  EXPECT_EQ(start.status, 0) << shown(start) << alice->log();
  EXPECT_EQ(device_id(folder), id);
  EXPECT_EQ(status_reports(id).back(), "ONLINE");
}

}  // namespace
}  // namespace velmora::scenarios
