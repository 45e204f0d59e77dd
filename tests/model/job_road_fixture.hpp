#pragma once
// The job road of a node (kNodeId) over stores of its own in the node's working folder, with its
// temporary folder and a client of the fakes, as the node object builds it; and the two peer
// clients of job::JobFixture: kDeviceId owns the jobs it lands, kPeerId receives the jobs it
// launches. The images and containers of its landings are removed when the test ends.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "node_fixture.hpp"
#include "velmora/model/jobs/job_road.hpp"
#include "velmora/model/node_settings.hpp"

namespace velmora::model {

// How the fixture makes its road.
struct RoadSettings {
  std::string results_folder = "results";
  bool engine_answered = true;
  std::uint64_t image_budget_bytes = kDefaultJobImageBytes;
};

class JobRoadFixture : public NodeFixture {
 protected:
  JobRoadFixture();
  ~JobRoadFixture() override;

  JobRoad& road() { return *road_; }
  Store<job::Launches>& launches() { return *launches_; }
  Store<job::Landings>& landings() { return *landings_; }
  Store<DeviceIds>& friends() { return *friends_; }
  Store<ParkedStopList>& parked_stops() { return *parked_stops_; }
  Store<JobImageList>& job_images() { return *job_images_; }
  const std::shared_ptr<networking::Network>& network() const { return network_; }

  // The road goes as a node's does (its builds not yet begun do nothing), and a new one is made
  // over the stores read back, with settings, and takes up what the last one left.
  void restart(const RoadSettings& settings = {});

  // Hands every package waiting for the node at the backend to the road's handler of its
  // subject, in the order they came, as the node's dispatcher does; then waits for the builds.
  void deliver(std::chrono::seconds limit = std::chrono::seconds(120));
  // The same without waiting for the builds.
  void deliver_and_go_on();

  // The landing stored under job_id, or null.
  std::shared_ptr<job::Lander> landing(const std::string& job_id);
  // The status of the landing job_id as "landings.bin" holds it; "not stored" when it holds none.
  static std::string stored_status(const std::string& job_id);

 private:
  void open(const RoadSettings& settings);
  // The road, then the stores, go.
  void close();

  std::optional<TempFolder> temp_folder_;
  std::shared_ptr<networking::Network> network_;
  std::optional<Store<job::Launches>> launches_;
  std::optional<Store<job::Landings>> landings_;
  std::optional<Store<DeviceIds>> friends_;
  std::optional<Store<ParkedStopList>> parked_stops_;
  std::optional<Store<JobImageList>> job_images_;
  std::unique_ptr<JobRoad> road_;
};

}  // namespace velmora::model
