// The job road's own life: what it is built over, the builds it starts and waits for, and the
// writes and removals its two sides share.
#include "velmora/model/jobs/job_road.hpp"

#include <utility>

#include "velmora/model/bounds.hpp"
#include "velmora/model/module_log.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/tree_removal.hpp"

namespace velmora::model {
namespace {

std::shared_ptr<networking::Network> checked(std::shared_ptr<networking::Network> network) {
  if (!network) throw utils::ValueError("The job road needs a backend client");
  return network;
}

}  // namespace

JobRoad::JobRoad(std::shared_ptr<networking::Network> network, JobStores stores,
                 const TempFolder& temp_folder, std::string results_folder, bool engine_answered,
                 std::uint64_t image_budget_bytes)
    : network_(checked(std::move(network))),
      stores_(stores),
      temp_folder_(temp_folder),
      results_folder_(std::move(results_folder)),
      engine_answered_(engine_answered),
      parked_stops_(stores.parked_stops),
      job_images_(stores.job_images, image_budget_bytes),
      first_return_pause_(kFirstReturnPause),
      longest_return_pause_(kLongestReturnPause),
      builds_(kConcurrentBuilds) {}

JobRoad::~JobRoad() {
  // builds_ goes first and waits for the builds under way; those not yet begun do nothing.
  closing_ = true;
}

void JobRoad::take_up() {
  take_up_launches();
  take_up_landings();
  keep_images_within_budget();
}

void JobRoad::start_resumed() {
  std::vector<std::shared_ptr<job::Lander>> resumed;
  {
    std::lock_guard lock(resumed_mutex_);
    resumed.swap(resumed_);
  }
  for (const auto& lander : resumed) start_build(lander);
}

void JobRoad::start_build(const std::shared_ptr<job::Lander>& lander) {
  builds_.start("the build of landing " + lander->id(), [this, lander] { run_landing(lander); });
}

void JobRoad::keep_landings() noexcept {
  try {
    stores_.landings.dump();
  } catch (const std::exception& e) {
    LOG.log_error(utils::log::kError, e, "Could not write the landings store");
  }
}

void JobRoad::remove_job_folder(const std::filesystem::path& job_dir) const {
  if (!temp_folder_.holds(job_dir)) return;  // not received here: a path of another's making
  try {
    utils::remove_tree(job_dir);
  } catch (const std::exception& e) {
    LOG.log_error(utils::log::kWarning, e, "Could not remove the received folder %s",
                  job_dir.string());
  }
}

std::string JobRoad::own_id() const { return utils::b2s(network_->local_device()->uuid()); }

}  // namespace velmora::model
