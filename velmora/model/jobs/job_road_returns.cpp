// The return of the results of the landings whose containers exited: tried again after a passing
// failure, with a pause that grows with its tries, until the results went back or failed for
// good; only then is the container removed and the landing watched no longer.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velmora/boxwright/engine_objects.hpp"
#include "velmora/boxwright/engine_time.hpp"
#include "velmora/boxwright/life_cycle.hpp"
#include "velmora/job/job_status.hpp"
#include "velmora/model/jobs/job_road.hpp"
#include "velmora/model/module_log.hpp"
#include "velmora/model/packages/handler_failure.hpp"

namespace velmora::model {
namespace {

namespace log = utils::log;
using Clock = RunningLanders::Clock;
using job::Lander;

// The pause after the tries-th failed try: first, doubling with each try, never past longest.
std::chrono::milliseconds pause_after(int tries, std::chrono::milliseconds first,
                                      std::chrono::milliseconds longest) {
  std::chrono::milliseconds pause = first;
  for (int doubled = 1; doubled < tries && pause < longest; ++doubled) pause *= 2;
  return std::min(pause, longest);
}

// The pause in seconds, as few digits as it needs: "5", "0.25".
std::string seconds_text(std::chrono::milliseconds pause) {
  std::string text = std::to_string(pause.count() / 1000);
  if (const auto rest = pause.count() % 1000; rest != 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text;
}

}  // namespace

void JobRoad::use_return_pauses(std::chrono::milliseconds first,
                                std::chrono::milliseconds longest) {
  first_return_pause_ = first;
  longest_return_pause_ = longest;
}

void JobRoad::handle_exited_containers() {
  const Clock::time_point now = Clock::now();
  for (const boxwright::Container& cntr : boxwright::get_exited_containers())
    if (const auto lander = running_landers_.due(cntr.id, now)) return_results(cntr, lander);
  end_vanished_landings();
}

void JobRoad::end_vanished_landings() {
  // Read before the engine lists: each of these containers was made before it was watched.
  const auto watched = running_landers_.watched();
  if (watched.empty()) return;
  utils::Value ids = utils::Value::array();
  for (const auto& [cntr_id, lander] : watched) ids.push_back(cntr_id);
  std::set<std::string> present;
  for (const boxwright::ListedContainer& listed : boxwright::list_containers({{"id", ids}}, true))
    present.insert(listed.id);
  std::vector<std::string> ended;
  for (const auto& [cntr_id, lander] : watched) {
    if (present.contains(cntr_id) || !running_landers_.take(cntr_id)) continue;
    LOG.warning("Container %s of job %s has gone from the engine; the job ends", cntr_id,
                lander->id());
    try {
      lander->give_up_results();
    } catch (const std::exception& e) {
      LOG.log_error(log::kWarning, e, "Could not report the end of job %s", lander->id());
    }
    ended.push_back(lander->id());
  }
  if (ended.empty()) return;
  keep_landings();
  for (const std::string& job_id : ended) release_slot(job_id);
  keep_images_within_budget();
}

void JobRoad::stop_overdue_landings() {
  if (limits_.time_seconds <= 0) return;
  const std::chrono::seconds limit(limits_.time_seconds);
  for (const auto& [cntr_id, lander] : running_landers_.watched()) {
    const std::string status = lander->status();
    // Its container runs, or waits paused; one whose return failed has exited, and one that
    // exits now is returned at the next pass.
    if (job::status::before_container_runs(status) || job::status::has_ended(status) ||
        status == job::status::kStopping || lander->failed_returns() > 0)
      continue;
    try {
      const std::optional<boxwright::EngineTime> started = boxwright::running_since(cntr_id);
      if (!started || std::chrono::system_clock::now() < *started + limit) continue;
      LOG.warning("Job %s has run for %d s, the time limit of a job here (--job-time); stopping it",
                  lander->id(), limits_.time_seconds);
      if (lander->stop_at_time_limit()) keep_landings();
    } catch (const std::exception& e) {
      LOG.log_error(log::kWarning, e, "Could not stop job %s at the time limit", lander->id());
    }
  }
}

void JobRoad::return_results(const boxwright::Container& cntr,
                             const std::shared_ptr<Lander>& lander) {
  release_slot(lander->id());  // its container has exited
  try {
    LOG.info("Returning the results of job %s", lander->id());
    lander->send_results();
  } catch (const std::exception& e) {
    if (passing_failure(e)) {
      const int tries = lander->count_failed_return();
      const std::chrono::milliseconds pause =
          pause_after(tries, first_return_pause_, longest_return_pause_);
      running_landers_.put_off(cntr.id, Clock::now() + pause);
      keep_landings();  // the tries outlive a restart
      LOG.log_error(log::kWarning, e,
                    "The results of job %s could not go back (try %d); trying again in %s s",
                    lander->id(), tries, seconds_text(pause));
      return;
    }
    LOG.log_error(log::kError, e, "skipping container '%s'", cntr.name);
    try {
      lander->give_up_results();
    } catch (const std::exception& report) {
      LOG.log_error(log::kWarning, report, "Could not report the end of job %s", lander->id());
    }
  }
  running_landers_.take(cntr.id);
  keep_landings();
  remove_container(*lander);
  note_image(*lander);  // used until now
  keep_images_within_budget();
}

void JobRoad::remove_container(const Lander& lander) const {
  try {
    lander.remove_cntr();
  } catch (const std::exception& e) {
    LOG.log_error(log::kWarning, e, "Could not remove the container of job %s", lander.id());
  }
}

}  // namespace velmora::model
