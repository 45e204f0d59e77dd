// The landings on the node: taking a submitted job, building and running it, and its controls.
#include <memory>
#include <optional>
#include <string>

#include "velmora/job/job_status.hpp"
#include "velmora/model/jobs/job_handling.hpp"
#include "velmora/model/jobs/job_road.hpp"
#include "velmora/model/module_log.hpp"
#include "velmora/model/packages/handler_failure.hpp"
#include "velmora/model/received_folder.hpp"

namespace velmora::model {
namespace {

namespace log = utils::log;
using job::Lander;
using utils::Bytes;

// Whether a landing of another owner than owner is stored under job_id.
bool held_by_another(const job::Landings& landings, const std::string& job_id,
                     const std::string& owner) {
  const auto found = landings.find(job_id);
  return found != landings.end() && found->second->owner() != owner;
}

void reject(Lander& lander, const std::string& reason) {
  lander.update_status(job::status::kRejected);
  LOG.warning("Job %s from %s has been rejected", lander.id(), lander.owner());
  LOG.warning("Job %s: %s", lander.id(), reason);
}

// The owner is told the landing's present status again; a failure to tell it is logged.
void report_present_status(const Lander& lander) {
  try {
    lander.report_status();
  } catch (const std::exception& e) {
    LOG.log_error(log::kWarning, e, "Could not report the status of landing %s", lander.id());
  }
}

}  // namespace

std::optional<std::string> JobRoad::refusal(const Bytes& origin, const std::string& job_id) const {
  if (!stores_.friends.with([&](const DeviceIds& friends) { return friends.contains(origin); }))
    return "its owner is not a friend of this device";
  if (!engine_answered_)
    return "no container engine answered when the node was built; restart velmorad once the "
           "engine runs";
  if (stores_.landings.with([&](const job::Landings& landings) {
        return held_by_another(landings, job_id, utils::b2s(origin));
      }))
    return "a landing of another owner holds its id";
  return std::nullopt;
}

void JobRoad::handle_job_submission(const Bytes& origin, const std::string& job_id,
                                    const std::string& job_name,
                                    const std::filesystem::path& job_dir) {
  ReceivedFolder folder(job_dir);  // gone on every path but the one to the build
  // Copies of one job are handled in line: a copy finds the first one stored.
  if (const auto landed = find_job(stores_.landings, job_id);
      landed && landed->owner() == utils::b2s(origin)) {
    LOG.info("Dropped job %s from %s: it has landed here already", job_id, landed->owner());
    // A stop still parked for it is kept on the landing already: a kill came before it went.
    return parked_stops_.drop(job_id, landed->owner());
  }
  const auto lander =
      std::make_shared<Lander>(job_dir, job_name, utils::b2s(origin), own_id(), network_, job_id);
  lander->receive();
  if (const auto refused = refusal(origin, lander->id())) return reject(*lander, *refused);
  // A stop that overtook the job: kept before the landing is stored, so the build honours it,
  // and let go of only once the landing is stored.
  const bool overtaken = parked_stops_.holds(lander->id(), lander->owner());
  if (overtaken) {
    LOG.info("Keeping the stop that came before job %s", lander->id());
    lander->control(job::Control::stop);
  }
  // Tested again as the landing goes in: a landing of another owner may have come meanwhile.
  const bool stored = stores_.landings.with([&](job::Landings& landings) {
    if (held_by_another(landings, lander->id(), lander->owner())) return false;
    landings.insert_or_assign(lander->id(), lander);
    return true;
  });
  if (!stored) return reject(*lander, "a landing of another owner holds its id");
  stores_.landings.dump();  // from now on a restart takes it up
  admit(lander);
  folder.release();  // the build removes it
  if (overtaken) parked_stops_.drop(lander->id(), lander->owner());
}

void JobRoad::run_landing(const std::shared_ptr<Lander>& lander) {
  if (closing_) return;  // stored as it is: the next start takes it up
  bool image_noted = false;
  try {
    lander->run(
        [&] {
          LOG.debug("Storing landing %s: %s", lander->id(), lander->status());
          keep_landings();
          if (!image_noted && lander->img_id()) {
            note_image(*lander);
            image_noted = true;
          }
        },
        limits_.container());
  } catch (const std::exception& e) {
    LOG.log_error(log::kWarning, e, "Lander %s encountered an error", lander->id());
  }
  remove_job_folder(lander->path());
  keep_landings();  // after a failure, the file shows the failure status
  // Failed, or stopped, before its container ran: its slot goes on. A container that started is
  // watched, and keeps its slot, even where the report of its start failed.
  if (const std::string status = lander->status();
      job::status::before_container_runs(status) || job::status::has_ended(status)) {
    keep_images_within_budget();
    return release_slot(lander->id());
  }
  running_landers_.put(lander->cntr_id().value(), lander);
  apply_kept_pause(*lander);
}

void JobRoad::apply_kept_pause(Lander& lander) noexcept {
  if (!lander.pause_kept() || lander.stop_kept() || job::status::has_ended(lander.status()))
    return;
  try {
    lander.apply_kept_pause();
  } catch (const std::exception& e) {
    LOG.log_error(log::kWarning, e, "Could not pause job %s, as its owner asked before it ran",
                  lander.id());
    return;
  }
  keep_landings();
}

std::optional<std::string> JobRoad::control_landing(const std::string& job_id,
                                                    job::Control control) {
  const std::shared_ptr<Lander> landing = find_job(stores_.landings, job_id);
  if (!landing) throw utils::KeyError(utils::Value(job_id));
  const std::string_view word = job::control_row(control).word;
  Lander::ControlTaken taken{};
  try {
    taken = landing->control(control);
  } catch (const std::exception&) {
    // Ended meanwhile: its results went back, and its container with them; or a stop ended it
    // while it waited, and only the report failed, so the store must keep the end.
    if (!job::status::has_ended(landing->status())) throw;
    keep_landings();
    taken = Lander::ControlTaken::ended;
  }
  std::optional<std::string> refused;
  switch (taken) {
    case Lander::ControlTaken::applied:
      // Stopped while it waited for a slot: its way ends now, which removes its folder.
      if (const auto waiting = slots_.leave_line(job_id)) {
        try {
          start_build(waiting);
        } catch (const std::exception& e) {
          LOG.log_error(log::kWarning, e, "Could not remove the folder of job %s now", job_id);
        }
      }
      break;
    case Lander::ControlTaken::kept:
      if (control == job::Control::stop)
        LOG.info("Stopping the build of job %s", job_id);
      else
        LOG.info("Keeping the %s of job %s until its container runs", word, job_id);
      break;
    case Lander::ControlTaken::early:
      refused = "Job " + job_id + " has no container running yet; it starts once built";
      break;
    case Lander::ControlTaken::ended:
      refused = "Job " + job_id + " has ended with the status \"" + landing->status() + "\"";
      break;
  }
  if (refused) {
    LOG.info("%s; the %s changes nothing", *refused, word);
    report_present_status(*landing);
    return refused;
  }
  keep_landings();
  return std::nullopt;
}

void JobRoad::handle_control_landing(const Bytes& origin, const std::string& job_id,
                                     job::Control control) {
  const std::string what = "control '" + std::string(job::control_row(control).word) + "'";
  const std::shared_ptr<Lander> landing = find_job(stores_.landings, job_id);
  if (!landing && control == job::Control::stop) {
    LOG.info("Parked a stop of job %s from %s until the job comes", job_id, utils::b2s(origin));
    return parked_stops_.park(job_id, utils::b2s(origin));
  }
  if (!landing) return log_refused(what, job_id, origin, "no such landing");
  if (landing->owner() != utils::b2s(origin))
    return log_refused(what, job_id, origin, "not the landing's owner");
  try {
    control_landing(job_id, control);
  } catch (const std::exception& e) {
    if (passing_failure(e)) throw;  // its package is handed on again
    LOG.log_error(log::kWarning, e, "Job %s could not take the %s; its status \"%s\" goes back",
                  job_id, what, landing->status());
    report_present_status(*landing);
  }
}

}  // namespace velmora::model
