/*
 * Builds the two-node setting and the helpers the job tests share: records made on either node,
 * the packages each node has waiting, and engine lookups. Every lander made through make_lander is
 * kept in landers_, so the destructor can pass its container and image ids to the janitor even
 * after the test has dropped its pointer. Launchers are not tracked. Members are set up in
 * declaration order, and janitor_ is made from engine_, so engine_ must stay declared before it.
 */
#include "job_fixture.hpp"

#include "testing/files/job_folder.hpp"
#include "velmora/boxwright/engine/engine_error.hpp"
#include "velmora/networking/network_error.hpp"

namespace velmora::job {

JobFixture::JobFixture()
    : launch_node_(make_network()),
      landing_node_(make_peer_network()),
      engine_(boxwright::engine::EngineClient::from_env()),
      janitor_(engine_) {}

// A lander that never got a container or image id is skipped for that part; each lander's
// container is handed over before its image.
JobFixture::~JobFixture() {
  for (const auto& lander : landers_) {
    if (const auto id = lander->cntr_id()) janitor_.container(*id);
    if (const auto id = lander->img_id()) janitor_.image(*id);
  }
}

std::shared_ptr<Lander> JobFixture::make_lander(const std::filesystem::path& folder,
                                                const std::optional<std::string>& id,
                                                bool received) {
  // The owner is kDeviceId and the receiver kPeerId, on the landing node; the name is fixed.
  const auto& lander = landers_.emplace_back(
      std::make_shared<Lander>(folder, "Test Job", kDeviceId, kPeerId, landing_node_, id));
  // receive() is what reports "Received", so with received false the history holds only "New".
  if (received) lander->receive();
  return lander;
}

std::shared_ptr<Launcher> JobFixture::make_launcher(const std::filesystem::path& folder) {
  // The name is the folder's stem: "/data/sim.new" would give "sim".
  return std::make_shared<Launcher>(folder, folder.stem().string(), kDeviceId, kPeerId,
                                    launch_node_);
}

// The tests treat this as taking the packages: a second call returns only those sent since the
// first.
std::vector<ReceivedPackage> JobFixture::packages_for(networking::Network& node) {
  return networking::waiting_packages(node);
}

std::vector<std::string> JobFixture::summaries(const std::vector<ReceivedPackage>& packages) {
  std::vector<std::string> found;
  for (const ReceivedPackage& package : packages) {
    std::string summary = package.label.value("subject", "");
    // A missing subject or status reads as empty; only job updates get the status appended, so
    // "job_results" stays as it is.
    if (summary == "job_update") summary.append(" ").append(package.label.value("status", ""));
    found.push_back(std::move(summary));
  }
  return found;
}

std::vector<std::string> JobFixture::statuses(const Job& record) {
  std::vector<std::string> found;
  for (const auto& [status, time] : record.status_history()) found.push_back(status);
  return found;
}

testing::ScopedFolder JobFixture::job_folder(std::string_view steps) {
  // The id is fresh on every call, so no two calls make the same first layer; the steps come after
  // the COPY line.
  return testing::make_job_folder("FROM scratch\nLABEL velmora.test=" + Job::_make_id() +
                                  "\nCOPY busybox /bin/busybox\n" + std::string(steps));
}

std::string JobFixture::engine_state(const std::string& cntr_id) const {
  return engine_.inspect_container(cntr_id)["State"]["Status"].get<std::string>();
}

bool JobFixture::engine_has(const std::string& cntr_id) const {
  // Only NotFoundError counts as absence; any other engine error propagates.
  try {
    engine_.inspect_container(cntr_id);
    return true;
  } catch (const boxwright::engine::NotFoundError&) {
    return false;
  }
}

}  // namespace velmora::job
