// The launches on the node: sending a job folder, and what comes back for it.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "velmora/job/job_status.hpp"
#include "velmora/model/jobs/folder_move.hpp"
#include "velmora/model/jobs/job_handling.hpp"
#include "velmora/model/jobs/job_name.hpp"
#include "velmora/model/jobs/job_road.hpp"
#include "velmora/model/module_log.hpp"
#include "velmora/model/received_folder.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::model {
namespace {

namespace fs = std::filesystem;
using job::Launcher;
using utils::Bytes;

// The launch stored under job_id when origin, its receiver, is the sender; null, logged, when not.
std::shared_ptr<Launcher> launch_from(Store<job::Launches>& launches, const std::string& job_id,
                                      const Bytes& origin, std::string_view what) {
  std::shared_ptr<Launcher> launch = find_job(launches, job_id);
  if (!launch) {
    log_refused(what, job_id, origin, "no such launch");
    return nullptr;
  }
  if (launch->receiver() != utils::b2s(origin)) {
    log_refused(what, job_id, origin, "not the launch's receiver");
    return nullptr;
  }
  return launch;
}

// Where the results of launch are filed.
fs::path results_destination(const std::string& results_folder, const Launcher& launch) {
  return fs::path(results_folder) / (launch.name() + "_" + launch.id());
}

}  // namespace

bool JobRoad::send_dockerized_app(const Bytes& dest_uuid, const std::string& docker_dir) {
  const fs::path dockerfile = fs::path(docker_dir) / "Dockerfile";
  struct stat info {};
  if (::stat(dockerfile.c_str(), &info) != 0) throw utils::OSError(errno, dockerfile);
  // No device would ever answer for an id that the backend does not list.
  if (network_->devices_listed() && !network_->devices()->contains(dest_uuid)) {
    LOG.warning("Job not sent: the backend lists no device %s", utils::b2s(dest_uuid));
    return false;
  }

  auto launch = std::make_shared<Launcher>(docker_dir, job_name_of(docker_dir), own_id(),
                                           utils::b2s(dest_uuid), network_);
  // Stored before its package goes: what the receiver reports, should this node be killed before
  // it wrote "Sent", finds its launch after a restart.
  stores_.launches.with([&](job::Launches& launches) { launches.insert_or_assign(launch->id(), launch); });
  try {
    stores_.launches.dump();
    launch->send();
  } catch (const std::exception&) {
    // A launch whose send failed is not kept.
    stores_.launches.with([&](job::Launches& launches) { launches.erase(launch->id()); });
    try {
      stores_.launches.dump();
    } catch (const std::exception& e) {
      LOG.log_error(utils::log::kError, e, "Could not write the launches store without job %s",
                    launch->id());
    }
    throw;
  }
  LOG.info("Sent job %s to %s", launch->id(), launch->receiver());
  stores_.launches.dump();
  return true;
}

void JobRoad::handle_job_update(const Bytes& origin, const std::string& job_id,
                                const std::string& status,
                                const std::optional<job::Ending>& ending) {
  const auto launch = launch_from(stores_.launches, job_id, origin, "update");
  if (!launch) return;
  launch->record_update(status, ending);
  stores_.launches.dump();
}

void JobRoad::handle_job_results(const Bytes& origin, const std::string& job_id,
                                 const fs::path& tmp_results_dir) {
  ReceivedFolder results(tmp_results_dir);  // removed when refused
  const auto launch = launch_from(stores_.launches, job_id, origin, "results");
  if (!launch) return;
  // Results of one job are handled in line, so this test and the filing below are one step.
  if (const auto filed = launch->results_path()) {
    LOG.warning("Removed repeated results of job %s from %s: they were filed at %s already",
                job_id, utils::b2s(origin), filed->string());
    return;
  }
  const fs::path destination = results_destination(results_folder_, *launch);
  try {
    move_folder(tmp_results_dir, destination);
  } catch (const utils::OSError& e) {
    results.release();  // results are never thrown away, nor cleared with the temporary folder
    const fs::path kept = temp_folder_.keep(tmp_results_dir, launch->name() + "_" + launch->id());
    LOG.log_error(utils::log::kWarning, e, "Results of job %s kept at %s", job_id, kept.string());
    return;
  }
  results.release();
  launch->set_results_path(destination);
  stores_.launches.dump();
}

std::optional<std::string> JobRoad::control_launch(const std::string& job_id,
                                                  job::Control control) {
  const std::shared_ptr<Launcher> launch = find_job(stores_.launches, job_id);
  if (!launch) throw utils::KeyError(utils::Value(job_id));
  // A landing that has ended follows no control: the launch would wait on its word for ever.
  if (const std::string last = launch->status(); job::status::has_ended(last))
    return "Job " + job_id + " has ended with the status \"" + last + "\"";
  launch->control(control);
  stores_.launches.dump();
  return std::nullopt;
}

void JobRoad::handle_control_launch(const Bytes& origin, const std::string& job_id,
                                    job::Control control) {
  const std::string what = "control '" + std::string(job::control_row(control).word) + "'";
  if (!launch_from(stores_.launches, job_id, origin, what)) return;
  if (const auto refused = control_launch(job_id, control))
    log_refused(what, job_id, origin, *refused);
}

void JobRoad::take_up_launches() {
  // Results filed by a run that was killed before it recorded them.
  bool recorded = false;
  for (const auto& launch : job_records(stores_.launches)) {
    if (launch->results_path()) continue;
    const fs::path destination = results_destination(results_folder_, *launch);
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(destination, error))) continue;
    LOG.info("Recording the results of job %s, filed at %s", launch->id(), destination.string());
    launch->set_results_path(destination);
    recorded = true;
  }
  if (recorded) stores_.launches.dump();
}

}  // namespace velmora::model
