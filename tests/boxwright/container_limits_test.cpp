// The limits of a job's container: what the creation asks of the engine, and what the real engine
// of the environment (scripts/start-dockerd) then does to a job that passes them.
#include "velmora/boxwright/container_limits.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "testing/engine_janitor.hpp"
#include "testing/eventually.hpp"
#include "testing/fakes/fake_engine.hpp"
#include "testing/files/job_folder.hpp"
#include "velmora/boxwright/engine/engine_client.hpp"
#include "velmora/boxwright/engine_probe.hpp"
#include "velmora/boxwright/life_cycle.hpp"

namespace velmora::boxwright {
namespace {

using testing::eventually;
using utils::Value;

TEST(ContainerLimits, TheCreationAsksForEachLimitAndNoNewPrivilegesAlways) {
  struct Case {
    ContainerLimits limits;
    Value host_config;
  } cases[] = {
      {{}, {{"SecurityOpt", {"no-new-privileges"}}}},
      {{.nano_cpus = 1'500'000'000, .memory_bytes = 64 << 20, .pids = 100, .network = false},
       {{"NanoCpus", 1'500'000'000},
        {"Memory", 64 << 20},
        {"MemorySwap", 64 << 20},
        {"PidsLimit", 100},
        {"NetworkMode", "none"},
        {"SecurityOpt", {"no-new-privileges"}}}},
  };
  for (const Case& c : cases) {
    testing::FakeEngine engine;
    engine.answer("GET", "/info", 200,
                  R"({"OSType": "linux", "Runtimes": {"nvidia": {"path": "nvidia"}}})");
    engine.answer("POST", "/containers/create", 201, R"({"Id": "c0ffee"})");
    engine.answer("GET", "/containers/c0ffee/json", 200, R"({"Id": "c0ffee", "Name": "/job"})");
    engine.serve();
    build_container({"sha256:f00d"}, {{"job", "1"}}, c.limits);
    const auto creates = engine.requests_to("/containers/create");
    ASSERT_EQ(creates.size(), 1u);
    Value expected = {{"Runtime", "nvidia"}};  // kept beside the limits
    expected.update(c.host_config);
    EXPECT_EQ(Value::parse(creates[0].body)["HostConfig"], expected);
  }
  // A build's steps are held to the memory; it takes no other limit.
  EXPECT_EQ(build_container_limits({}), Value::object());
  EXPECT_EQ(build_container_limits({.nano_cpus = 1, .memory_bytes = 8 << 20, .pids = 3}),
            Value({{"memory", 8 << 20}, {"memswap", 8 << 20}}));
}

// Jobs of a busybox image, each in a container with limits, run to their end.
class RealEngineLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(is_awake()) << "no Docker engine answers at DOCKER_HOST; scripts/test starts one";
  }

  // Runs script with /bin/busybox sh in a container with limits until it exits; answers the
  // container's id.
  std::string run_to_end(const std::string& script, const ContainerLimits& limits) {
    std::random_device random;
    const std::string id = std::to_string(random()) + std::to_string(random());
    std::string quoted;
    for (const char c : script) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    const auto job = testing::make_job_folder("FROM scratch\nLABEL velmora.test=" + id +
                                              "\nCOPY busybox /bin/busybox\nCMD [\"/bin/busybox\", "
                                              "\"sh\", \"-c\", \"" + quoted + "\"]\n");
    const Image image = build_image(job.path(), "limits", id);
    janitor_.image(image.id);
    const Container container = build_container(image, {{"velmora.test", id}}, limits);
    janitor_.container(container.id);
    run_container(container);
    EXPECT_TRUE(eventually([&] { return state(container.id)["Status"] == "exited"; }));
    return container.id;
  }

  Value state(const std::string& id) const { return client_.inspect_container(id)["State"]; }

  std::string log(const std::string& id) const {
    std::string text;
    client_.container_logs(id, [&](std::string_view chunk) { text += chunk; });
    return text;
  }

  engine::EngineClient client_ = engine::EngineClient::from_env();
  testing::EngineJanitor janitor_{client_};
};

// A job that allocates past its memory is killed by the engine; swap does not stretch it.
TEST_F(RealEngineLimits, AJobPastItsMemoryIsKilled) {
  const std::string id =
      run_to_end("x=0123456789abcdef; while :; do x=$x$x; done", {.memory_bytes = 32 << 20});
  const Value details = client_.inspect_container(id);
  EXPECT_EQ(details["HostConfig"]["Memory"], 32 << 20);
  EXPECT_EQ(details["HostConfig"]["MemorySwap"], 32 << 20);
  EXPECT_EQ(details["State"]["OOMKilled"], true);
  EXPECT_EQ(details["State"]["ExitCode"], 137);
}

// A fork bomb stops at the job's processes: the shell, as its forks begin to fail, gives up.
TEST_F(RealEngineLimits, AForkBombStopsAtItsProcesses) {
  constexpr int kPids = 16;
  const std::string id = run_to_end(
      "i=0; while [ $i -lt 1000 ]; do /bin/busybox sleep 600 & i=$((i+1)); echo forked $i; done",
      {.pids = kPids});
  const std::string output = log(id);
  EXPECT_NE(output.find("can't fork"), std::string::npos) << output;
  int forked = 0;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("forked ")) forked = std::stoi(line.substr(7));
  EXPECT_GT(forked, 0) << output;
  EXPECT_LT(forked, kPids) << "the shell is a process of the job too";
  EXPECT_NE(state(id)["ExitCode"], 0);
}

// Four busy loops get the job's CPUs: the container's quota is that share of its period, and the
// loops are held to it (the kernel throttles them). Nothing is timed.
TEST_F(RealEngineLimits, FourBusyLoopsAreHeldToTheJobsCpus) {
  const std::string id = run_to_end(
      "for n in 1 2 3 4; do /bin/busybox sh -c 'while :; do :; done' & done; "
      "c=/sys/fs/cgroup; [ -f $c/cpu.max ] || c=/sys/fs/cgroup/cpu; "
      "if [ -f $c/cpu.max ]; then echo quota $(/bin/busybox cat $c/cpu.max); "
      "else echo quota $(/bin/busybox cat $c/cpu.cfs_quota_us $c/cpu.cfs_period_us); fi; "
      "/bin/busybox grep NoNewPrivs /proc/self/status; "
      "until /bin/busybox grep -q 'nr_throttled [1-9]' $c/cpu.stat; do /bin/busybox sleep 0.1; done; "
      "echo throttled",
      {.nano_cpus = 1'500'000'000});
  const std::string output = log(id);
  const std::size_t quota_at = output.find("quota ");
  ASSERT_NE(quota_at, std::string::npos) << output;
  std::istringstream quota_line(output.substr(quota_at + 6));
  long quota = 0;
  long period = 0;
  quota_line >> quota >> period;
  ASSERT_GT(period, 0) << output;
  EXPECT_EQ(quota * 2, period * 3) << "1.5 CPUs: " << output;
  EXPECT_NE(output.find("NoNewPrivs:\t1"), std::string::npos) << output;
  EXPECT_NE(output.find("throttled"), std::string::npos) << output;
  EXPECT_EQ(client_.inspect_container(id)["HostConfig"]["NanoCpus"], 1'500'000'000);
}

}  // namespace
}  // namespace velmora::boxwright
