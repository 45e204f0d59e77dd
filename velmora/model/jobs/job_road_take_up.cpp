// Taking up, as the node starts, the landings that an earlier run left on their way: each is
// watched again, resumed, or ended with a failure reported to its owner, and the containers they
// left behind are removed. The landings store says where each landing is: its status, and the
// engine ids it kept (written after every step of the build and run).
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/boxwright/engine/engine_client.hpp"
#include "velmora/boxwright/engine_objects.hpp"
#include "velmora/boxwright/life_cycle.hpp"
#include "velmora/job/job_status.hpp"
#include "velmora/job/landing_labels.hpp"
#include "velmora/model/jobs/job_handling.hpp"
#include "velmora/model/jobs/job_road.hpp"
#include "velmora/model/module_log.hpp"

namespace velmora::model {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;
namespace status = job::status;
using boxwright::engine::EngineClient;
using job::Lander;
using utils::Value;

using Containers = std::map<std::string, boxwright::ListedContainer>;

// Every container of the engine, by id. EngineError when the engine cannot list them.
Containers containers_by_id() {
  Containers containers;
  for (boxwright::ListedContainer& container : boxwright::list_containers(Value::object(), true)) {
    std::string id = container.id;
    containers.emplace(std::move(id), std::move(container));
  }
  return containers;
}

// What the start does with a stored landing.
enum class TakeUp {
  leave,             // finished, and nothing of it left on the engine
  remove_container,  // finished, but its container is still there
  watch,             // its container has started
  report_and_watch,  // ... before the store recorded "Running"
  start,             // its container was made, never started
  drop,              // its container is gone: "Container Removed"
  build,             // never given a container: built again, or failed without its job folder
};

// The take-up of a landing whose last status is last, whose store names a container (kept), whose
// return of the results has failed for a passing reason (returning), and whose container the
// engine lists as listed (null when it lists none).
TakeUp take_up_of(std::string_view last, bool kept, bool returning,
                  const boxwright::ListedContainer* listed) {
  if (status::has_ended(last)) {
    if (!listed) return TakeUp::leave;
    // Its results went back, but its owner may not have heard its end: told again first.
    return returning ? TakeUp::watch : TakeUp::remove_container;
  }
  if (listed && listed->started())
    return last == status::kBuildingContainer ? TakeUp::report_and_watch : TakeUp::watch;
  if (listed && listed->created()) return TakeUp::start;
  if (kept || !status::before_container_runs(last)) return TakeUp::drop;
  return TakeUp::build;
}

// Reports status to the landing's owner when it can; the landing's way goes on all the same.
void report(Lander& lander, std::string_view status) {
  try {
    lander.update_status(status);
  } catch (const std::exception& e) {
    LOG.log_error(log::kInfo, e, "Could not report \"%s\" of landing %s", status, lander.id());
  }
}

// Has the engine stop the started container of a landing that kept a stop, and reports
// "Stopping"; a failure is logged, and the container is watched all the same.
void stop_started(Lander& lander, const std::string& cntr_id) {
  const job::ControlRow& stop = job::control_row(job::Control::stop);
  try {
    stop.engine_call(EngineClient::from_env(), cntr_id);
  } catch (const std::exception& e) {
    LOG.log_error(log::kWarning, e, "Could not stop container %s of landing %s", cntr_id,
                  lander.id());
    return;
  }
  report(lander, stop.landing_status);
}

// Removes a container that an ended landing left on the engine.
void remove_left_container(const std::string& cntr_id, const std::string& job_id) {
  try {
    EngineClient::from_env().remove_container(cntr_id);
  } catch (const std::exception& e) {
    LOG.log_error(log::kWarning, e, "Could not remove container %s that landing %s left", cntr_id,
                  job_id);
  }
}

// Removes the containers of the landing's image that were never started, that this node (own_id,
// its device id) made for the landing and that no stored landing names: what a run killed
// between creating a container and storing its id left. Another's container of the same image,
// even one that inherited the node's labels from it, or one made before the node labelled its
// containers, is not the node's to remove; nor is any when the image's labels cannot be read.
void discard_unnamed_containers(const Containers& containers, const std::set<std::string>& named,
                                const Lander& lander, const std::string& own_id) {
  const std::optional<std::string> img_id = lander.img_id();
  if (!img_id) return;
  std::optional<boxwright::Labels> image_labels;
  for (const auto& [id, container] : containers) {
    if (container.image_id != *img_id || !container.created() || named.contains(id)) continue;
    if (!image_labels) {
      try {
        image_labels = boxwright::get_image_labels(*img_id);
      } catch (const std::exception& e) {
        LOG.log_error(log::kInfo, e,
                      "Could not read the labels of image %s; leaving its containers", *img_id);
        return;
      }
    }
    if (job::made_for_landing(container.labels, *image_labels, own_id, lander.id()))
      boxwright::discard_container(id);
  }
}

// The stored container id of the landing; none when it has none (or an empty one).
std::optional<std::string> container_id(const Lander& lander) {
  std::optional<std::string> id = lander.cntr_id();
  if (id && id->empty()) id.reset();
  return id;
}

}  // namespace

std::set<fs::path> job_folders_in_use(const Store<job::Landings>& landings,
                                      const TempFolder& temp_folder) {
  std::set<fs::path> in_use;
  for (const auto& lander : job_records(landings))
    if (status::before_container_runs(lander->status()) && !container_id(*lander) &&
        temp_folder.holds(lander->path()))
      in_use.insert(lander->path());
  return in_use;
}

void JobRoad::take_up_landings() {
  // Without an answering engine nothing can be looked up: every landing stays stored as it is,
  // unwatched, and nothing is reported (its container may well be there).
  if (!engine_answered_) return stores_.landings.dump();
  Containers containers;
  try {
    containers = containers_by_id();
  } catch (const std::exception& e) {
    LOG.log_error(log::kInfo, e,
                  "Could not list the engine's containers; keeping every landing, unwatched");
    return stores_.landings.dump();
  }

  // Engine calls and reports are made outside the store's lock.
  const std::vector<std::shared_ptr<Lander>> landings = job_records(stores_.landings);
  std::set<std::string> named_containers;
  for (const auto& lander : landings)
    if (const auto id = container_id(*lander)) named_containers.insert(*id);
  std::vector<std::string> dropped;
  std::vector<std::shared_ptr<Lander>> resumed;
  const auto drop = [&](Lander& lander, std::string_view failure) {
    report(lander, failure);
    dropped.push_back(lander.id());
  };

  for (const auto& lander : landings) {
    const std::string& job_id = lander->id();
    const std::string last = lander->status();
    const std::optional<std::string> cntr_id = container_id(*lander);
    const auto found = cntr_id ? containers.find(*cntr_id) : containers.end();
    const boxwright::ListedContainer* listed =
        found != containers.end() ? &found->second : nullptr;
    switch (take_up_of(last, cntr_id.has_value(), lander->failed_returns() > 0, listed)) {
      case TakeUp::leave:
        break;
      case TakeUp::remove_container:
        remove_left_container(*cntr_id, job_id);
        break;
      case TakeUp::report_and_watch:
        if (lander->stop_kept())  // kept as it started: it goes as a stop of a running job does
          stop_started(*lander, *cntr_id);
        else
          report(*lander, status::kRunning);  // the owner may not have heard it
        [[fallthrough]];
      case TakeUp::watch:
        running_landers_.put(*cntr_id, lander);
        slots_.hold(job_id);  // freed once its container is seen exited
        apply_kept_pause(*lander);  // killed before it paused the container
        break;
      case TakeUp::start:
        LOG.info("Resuming landing %s, whose container is still to be started", job_id);
        resumed.push_back(lander);
        break;
      case TakeUp::drop:
        LOG.info("Could not find container id %s; removing associated landing",
                 cntr_id.value_or("None"));
        if (listed) boxwright::discard_container(*cntr_id);  // dead, or being removed
        drop(*lander, status::kContainerRemoved);
        break;
      case TakeUp::build: {
        discard_unnamed_containers(containers, named_containers, *lander, own_id());
        std::error_code error;
        if (temp_folder_.holds(lander->path()) &&
            fs::is_directory(fs::symlink_status(lander->path(), error))) {
          LOG.info("Resuming landing %s, whose build was not done", job_id);
          resumed.push_back(lander);
        } else {
          LOG.info("Landing %s has no job folder to be built from again (%s); ending it", job_id,
                   lander->path().string());
          drop(*lander, lander->stop_kept()                    ? status::kStopped
                        : last == status::kBuildingContainer ? status::kBuildingContainerFailed
                                                             : status::kBuildingImageFailed);
        }
        break;
      }
    }
  }
  stores_.landings.with([&](job::Landings& stored) {
    for (const std::string& job_id : dropped) stored.erase(job_id);
  });
  stores_.landings.dump();
  std::lock_guard lock(resumed_mutex_);
  resumed_ = std::move(resumed);
}

}  // namespace velmora::model
