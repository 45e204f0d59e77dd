// The node's own cost of one landing: a busybox job that exits at once, from the Lander's
// construction to its container's removal. Its six packages (four status reports, the results and
// the final status) go through the fake backend on loopback; the engine is the one at
// DOCKER_HOST. Beside it, in turn within each iteration, the docker CLI does the same with the
// same folder: build, run (which waits for the exit), cp of what the job made, rm. Both build the
// same folder, so both meet the engine's build cache alike. The wait for the exit asks the engine
// again and again, without a timer, as `docker run` waits on its attached container.
//
// Compare the counters node_ms and cli_ms (wall time per landing) and their ratio node_per_cli.
// The fakes run in this process, so the CPU column holds the backend's work too. At its end the
// run removes the tags it made and so the images and layers that only they held; it prints the
// count of the engine's images before and after.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/docker_cli.hpp"
#include "testing/fakes/fake_backend.hpp"
#include "testing/fakes/fake_identity_provider.hpp"
#include "testing/files/job_folder.hpp"
#include "testing/files/scoped_folder.hpp"
#include "velmora/boxwright/engine/engine_client.hpp"
#include "velmora/boxwright/image_tags.hpp"
#include "velmora/job/lander.hpp"
#include "velmora/networking/network_error.hpp"
#include "velmora/networking/package_intake.hpp"
#include "velmora/utils/error.hpp"

namespace {

using namespace velmora;

constexpr const char* kOwnerId = "3f2b0c1e-8d4a-4c9e-9b7a-2e5d6f1a0b3c";
constexpr const char* kLandingId = "9c8d7e6f-5a4b-4c3d-8e2f-1a0b9c8d7e6f";

constexpr const char* kJobName = "Bench Job";

// The ids of the engine's images, intermediate ones included.
std::set<std::string> image_ids() {
  const auto listed = testing::docker_cli_output({"image", "ls", "--all", "--quiet", "--no-trunc"});
  if (!listed) throw utils::RuntimeError("docker image ls failed");
  std::set<std::string> ids;
  std::istringstream lines(*listed);
  for (std::string id; lines >> id;) ids.insert(id);
  return ids;
}

// The fakes, the job's two nodes and the job folder; what the run made goes when it ends.
struct Setting {
  testing::ScopedFolder folder{"velmora-bench-"};
  testing::TlsFiles tls = trusted(folder);
  testing::FakeIdentityProvider idp{tls};
  testing::FakeBackend backend{tls};
  std::shared_ptr<networking::Network> owner = node(kOwnerId);
  std::shared_ptr<networking::Network> landing = node(kLandingId);
  networking::PackageIntake owner_intake{folder.path() / "inbox"};
  testing::ScopedFolder job = testing::make_job_folder(
      "FROM scratch\nLABEL velmora.bench=landing\nCOPY busybox /bin/busybox\n"
      "CMD [\"/bin/busybox\", \"sh\", \"-c\", \"echo hello; echo made > /result.txt\"]\n");
  boxwright::engine::EngineClient engine = boxwright::engine::EngineClient::from_env();
  std::set<std::string> images_before = image_ids();
  std::string cli_tag = "velmora-bench-cli:" + std::to_string(std::random_device()());
  std::vector<std::string> landing_tags;

  // The landings' tags go first: the CLI's image is the parent of theirs. An image loses its last
  // tag and goes, and with it the untagged layers below that nothing else holds.
  ~Setting() {
    for (const std::string& tag : landing_tags) remove_tag(tag);
    remove_tag(cli_tag);
    try {
      const std::set<std::string> after = image_ids();
      std::fprintf(stderr, "landing_bench: %zu images on the engine before the run, %zu after\n",
                   images_before.size(), after.size());
      for (const std::string& id : after)
        if (!images_before.contains(id)) std::fprintf(stderr, "  left: %s\n", id.c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "landing_bench: %s\n", e.what());
    }
  }

  void remove_tag(const std::string& tag) const {
    try {
      engine.remove_image(tag);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "landing_bench: could not remove %s: %s\n", tag.c_str(), e.what());
    }
  }

  static testing::TlsFiles trusted(const testing::ScopedFolder& folder) {
    testing::TlsFiles files = testing::make_self_signed_certificate(folder.path(), "fakes",
                                                                    testing::TlsKey::ec_p256);
    ::setenv("VELMORA_CA_FILE", files.cert.c_str(), 1);
    return files;
  }

  std::shared_ptr<networking::Network> node(const char* id) {
    const auto [private_key, public_key] = sealcraft::make_keys();
    idp.set_refresh_token("refresh", "access");
    idp.set_user("access", "ada");
    backend.set_device_key(id, public_key);
    return std::make_shared<networking::Network>(
        backend.url(), "refresh",
        std::make_shared<device::LocalDevice>(utils::Bytes(std::string_view(id)), public_key,
                                              private_key),
        idp.url());
  }

  // Takes what reached the owner, so the backend's queue stays short.
  void drain_owner() {
    for (;;) {
      try {
        const networking::ReceivedPackage package = owner_intake.recv_pkg(*owner);
        owner_intake.finished(package.file);
        if (package.attachment) std::filesystem::remove_all(*package.attachment);
      } catch (const networking::ValidityError&) {
        return;
      }
    }
  }
};

Setting& setting() {
  static Setting made;
  return made;
}

// One landing through the node, from the Lander's construction to its container's removal.
void land_once(Setting& s) {
  const std::string job_id = job::Job::_make_id();
  s.landing_tags.push_back(boxwright::sanitize_tag(kJobName, job_id));
  const auto landing = std::make_shared<job::Lander>(s.job.path(), kJobName, kOwnerId, kLandingId,
                                                     s.landing, job_id);
  landing->receive();
  landing->run();
  while (s.engine.inspect_container(*landing->cntr_id())["State"]["Status"] != "exited") {
  }
  landing->send_results();
  landing->remove_cntr();
}

// The same job by the CLI: build, run (attached: it waits for the exit), cp, rm.
bool cli_once(Setting& s, int run) {
  const std::string name = "velmora-bench-cli-" + std::to_string(run);
  const std::string copy = (s.folder.path() / ("result-" + std::to_string(run))).string();
  return testing::run_docker_cli({"build", "-q", "-t", s.cli_tag, s.job.path().string()}) &&
         testing::run_docker_cli({"run", "--name", name, s.cli_tag}) &&
         testing::run_docker_cli({"cp", name + ":/result.txt", copy}) &&
         testing::run_docker_cli({"rm", name});
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Each iteration lands the job once through the node and once through the CLI, in turn, so both
// meet the same load of a shared machine. The counters give each one's wall time per landing.
void BM_LandingBesideDockerCli(benchmark::State& state) {
  Setting& s = setting();
  double node_ms = 0;
  double cli_ms = 0;
  int run = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    land_once(s);
    node_ms += milliseconds_since(start);
    start = std::chrono::steady_clock::now();
    const bool cli_ran = cli_once(s, ++run);
    cli_ms += milliseconds_since(start);
    if (!cli_ran) {
      state.SkipWithError("the docker CLI failed");
      break;
    }
    state.PauseTiming();
    s.drain_owner();
    state.ResumeTiming();
  }
  state.counters["node_ms"] = benchmark::Counter(node_ms, benchmark::Counter::kAvgIterations);
  state.counters["cli_ms"] = benchmark::Counter(cli_ms, benchmark::Counter::kAvgIterations);
  state.counters["node_per_cli"] = node_ms / cli_ms;
}
BENCHMARK(BM_LandingBesideDockerCli)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->UseRealTime();

}  // namespace
