#pragma once
// The job road of the node: its launches (jobs it sends) and landings (jobs it runs), their
// controls, the handlers of the job packages, the builds of the landings, the watch over their
// containers, and the take-up of what an earlier run left on its way. How a job is admitted,
// refused, stopped or failed is decided here (and in job::Lander, for the steps of a landing).
//
// Every member may be called from any thread. The records carry their own locks; no store or
// record lock is held across a send or an engine call. The destructor waits for the builds under
// way; a build not yet begun then does nothing, its landing left stored for the next start. Not
// copyable.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velmora/boxwright/engine_objects.hpp"
#include "velmora/job/job_control.hpp"
#include "velmora/job/job_end.hpp"
#include "velmora/model/handler_threads.hpp"
#include "velmora/model/job_limits.hpp"
#include "velmora/model/jobs/job_slots.hpp"
#include "velmora/model/jobs/job_images.hpp"
#include "velmora/model/jobs/parked_stops.hpp"
#include "velmora/model/jobs/running_landers.hpp"
#include "velmora/model/stores.hpp"
#include "velmora/model/temp_folder.hpp"
#include "velmora/networking/network.hpp"
#include "velmora/utils/bytes.hpp"

namespace velmora::model {

// The stores the job road works on; they must outlive it and may be reset in place.
struct JobStores {
  Store<job::Launches>& launches;
  Store<job::Landings>& landings;
  Store<DeviceIds>& friends;  // read only: who may land jobs here
  Store<ParkedStopList>& parked_stops;
  Store<JobImageList>& job_images;
};

class JobRoad {
 public:
  // network must not be null (ValueError). results_folder: where returned results are filed.
  // engine_answered: whether the engine answered when the node was built (jobs are refused
  // without one). image_budget_bytes: what the job images the node built may hold on the engine
  // (JobImages), 0 to remove each as soon as no landing uses it. limits: what each landing's
  // container may take, and how many run at once.
  JobRoad(std::shared_ptr<networking::Network> network, JobStores stores,
          const TempFolder& temp_folder, std::string results_folder, bool engine_answered,
          std::uint64_t image_budget_bytes, JobLimits limits = {});
  ~JobRoad();

  JobRoad(const JobRoad&) = delete;
  JobRoad& operator=(const JobRoad&) = delete;

  // The launching side. Stores a launch of the job folder docker_dir, sends it to device
  // dest_uuid and stores it as "Sent"; true. False, with nothing stored or sent, when the
  // backend's device list, once read, does not hold dest_uuid. OSError when the folder holds no
  // "Dockerfile" (nothing stored or sent); what the send or a write throws (the launch is then
  // taken out of the store again). A job sent before the first device list to an id no device
  // has stays "Sent".
  bool send_dockerized_app(const utils::Bytes& dest_uuid, const std::string& docker_dir);
  // Forwards the control of the launch job_id to its receiver, records the launch's own word and
  // writes the store. A launch that has ended is refused: the answer is why, and nothing is
  // recorded or sent. KeyError (the id) for no such launch; what the send throws (nothing
  // recorded).
  std::optional<std::string> control_launch(const std::string& job_id, job::Control control);

  // The handlers of the job packages, given the sender's device id. A package about a job this
  // node does not hold, or from another device than the job's other side (a launch's receiver, a
  // landing's owner), changes nothing and is logged as refused.

  // Appends status to the launch's history as it comes, keeps the ending that came with it
  // (Launcher::record_update), and writes the launches store.
  void handle_job_update(const utils::Bytes& origin, const std::string& job_id,
                         const std::string& status,
                         const std::optional<job::Ending>& ending);
  // Files the results folder tmp_results_dir (owned from now on) as "<results folder>/<name>_<id>"
  // and records it on the launch; results that cannot be moved there are kept in the temporary
  // folder (TempFolder::keep), those of a launch filed already are removed.
  void handle_job_results(const utils::Bytes& origin, const std::string& job_id,
                          const std::filesystem::path& tmp_results_dir);
  // control_launch for a package: a refusal is logged.
  void handle_control_launch(const utils::Bytes& origin, const std::string& job_id,
                             job::Control control);

  // The landing side. Makes the landing of the job folder job_dir (owned from now on), reports
  // "Received", and stores it to wait for its build, unless origin is no friend, no engine
  // answered at construction or another owner's landing has its id ("Rejected" reported, the
  // reason logged, nothing stored). A job landed here already from origin (its package taken
  // twice) is dropped. A stop of its owner parked for it is kept on it at once, and leaves the
  // parked stops once the landing is stored. The landing takes a slot (JobLimits::slots), or
  // waits for one as "Received", with a log line, in arrival order. The build runs it with the
  // container limits, storing each step, and watches its container; a failed run leaves the
  // landing stored with the failure status it reported.
  // Throws what a report before the build or a store write throws.
  void handle_job_submission(const utils::Bytes& origin, const std::string& job_id,
                             const std::string& job_name, const std::filesystem::path& job_dir);
  // The control on the landing job_id, for the local API, taken as Lander::control says, and the
  // store written: applied to the container; kept before the container runs (a stop cuts the
  // build, and ends a landing that waits for its build "Stopped" at once); refused for a start
  // before the container runs and for any control of an ended landing, the answer saying why
  // ("Job <id> has ended with the status "<status>"") and the owner told the present status
  // again. KeyError (the id) for no such landing; what the landing's control throws.
  std::optional<std::string> control_landing(const std::string& job_id, job::Control control);
  // control_landing for a package of the landing's owner. A stop for a landing not here is
  // parked (ParkedStops) for its submission. A control that fails for a passing reason
  // (handler_failure.hpp: the engine did not answer, or failed itself) is thrown, so that its
  // package is handed on again; one the landing cannot take for good (no container, or a
  // refusal of the engine) is logged, and the owner is told the landing's present status, so
  // that its launch does not end on a control word.
  void handle_control_landing(const utils::Bytes& origin, const std::string& job_id,
                              job::Control control);

  // The container-query poll's pass: each watched landing whose container has exited and whose
  // return is due returns its results to its owner (Lander::send_results), and once they went
  // back its container is removed and it is watched no longer. A return that fails for a passing
  // reason (handler_failure.hpp) stays watched, its container kept, and is tried again after a
  // pause that grows with its tries (kFirstReturnPause, kLongestReturnPause), across restarts
  // too; one that fails for good is logged ("skipping container '<name>'"), ends the landing
  // "Container Removed" (Lander::give_up_results) and removes its container. A watched landing
  // whose container the engine no longer has ends "Container Removed" too, with a log line, and
  // its slot goes on. A failure is logged and the next landing handled. Throws what listing the
  // containers throws.
  void handle_exited_containers();
  // The container-query poll's check of the time limit (JobLimits::time_seconds, none when 0):
  // each watched landing whose container has run that long since the engine last started it is
  // stopped as its owner's stop would (Lander::stop_at_time_limit), with a log line naming the
  // limit; its results go back as a stopped job's do. A failure is logged and the next landing
  // checked.
  void stop_overdue_landings();
  // The pauses of the returns: shorter ones, which tests give.
  void use_return_pauses(std::chrono::milliseconds first, std::chrono::milliseconds longest);

  // Takes up what an earlier run left (jobs/job_road_take_up.cpp): records the results filed but
  // not recorded, and watches, resumes or ends each unfinished landing, then keeps the job images
  // within their budget. A watched landing holds its slot; the landings resumed take theirs, or
  // wait, in their stored order once start_resumed is called.
  void take_up();
  void start_resumed();
  // From now on a build not yet begun does nothing: the process is ending.
  void close() noexcept { closing_ = true; }

  RunningLanders& running_landers() noexcept { return running_landers_; }
  // The threads on which landings are built and started (at most kConcurrentBuilds).
  const HandlerThreads& builds() const noexcept { return builds_; }
  const ParkedStops& parked_stops() const noexcept { return parked_stops_; }
  const JobSlots& slots() const noexcept { return slots_; }
  const JobLimits& limits() const noexcept { return limits_; }
  JobImages& job_images() noexcept { return job_images_; }

 private:
  // Records the results folder of each launch whose results were filed but not recorded.
  void take_up_launches();
  // Takes up each stored landing that is not finished; skipped when the engine did not answer,
  // or cannot list its containers.
  void take_up_landings();
  // Why origin's job job_id may not land here; none when it may.
  std::optional<std::string> refusal(const utils::Bytes& origin, const std::string& job_id) const;
  // Starts the build of the landing when it takes a slot; else it waits in line, logged.
  // Throws as start_build.
  void admit(const std::shared_ptr<job::Lander>& lander);
  // Frees the slot of the landing job_id, if it holds one, and starts the landings that take the
  // slot or have ended while they waited; a failure to start one is logged.
  void release_slot(const std::string& job_id) noexcept;
  // Puts the landing behind those waiting for a build; throws as HandlerThreads::start.
  void start_build(const std::shared_ptr<job::Lander>& lander);
  // The build of a landing that waits for it, and what follows: see handle_job_submission.
  void run_landing(const std::shared_ptr<job::Lander>& lander);
  // One try of the return of the results of lander, watched under its exited container cntr
  // (job_road_returns.cpp).
  void return_results(const boxwright::Container& cntr, const std::shared_ptr<job::Lander>& lander);
  // Ends each watched landing whose container has gone from the engine (handle_exited_containers).
  // Throws what listing the containers throws.
  void end_vanished_landings();
  // Removes the container of a landing whose return is done; a failure is logged (the next start
  // removes it).
  void remove_container(const job::Lander& lander) const;
  // Applies the pause kept for the landing, whose container has started (Lander::apply_kept_pause),
  // and writes the store; a failure is logged.
  void apply_kept_pause(job::Lander& lander) noexcept;
  // Writes the landings store; a failure is logged at ERROR, not thrown.
  void keep_landings() noexcept;
  // Records the landing's image as used now, once it has one (jobs/job_road_images.cpp); a
  // failure is logged.
  void note_image(const job::Lander& lander) noexcept;
  // A pass of the job images' budget, sparing the images of the landings not yet done with
  // theirs: not ended, or whose results are still to go back. Nothing without an engine.
  void keep_images_within_budget() noexcept;
  // Removes a landing's job folder when it lies in the temporary folder; a failure is logged.
  void remove_job_folder(const std::filesystem::path& job_dir) const;
  // This node's device id as text.
  std::string own_id() const;

  const std::shared_ptr<networking::Network> network_;
  const JobStores stores_;
  const TempFolder& temp_folder_;
  const std::string results_folder_;
  const bool engine_answered_;
  const JobLimits limits_;
  RunningLanders running_landers_;
  JobSlots slots_;
  ParkedStops parked_stops_;
  JobImages job_images_;
  std::mutex resumed_mutex_;
  std::vector<std::shared_ptr<job::Lander>> resumed_;  // guarded: built at start_resumed
  std::atomic<bool> closing_{false};
  std::atomic<std::chrono::milliseconds> first_return_pause_;
  std::atomic<std::chrono::milliseconds> longest_return_pause_;
  HandlerThreads builds_;  // last: its builds, which use the rest, end first
};

// The job folders of the stored landings that a build may still need; the rest of the temporary
// folder is what an earlier run left.
std::set<std::filesystem::path> job_folders_in_use(const Store<job::Landings>& landings,
                                                   const TempFolder& temp_folder);

}  // namespace velmora::model
