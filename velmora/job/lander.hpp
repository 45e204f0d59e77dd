#pragma once
// The running node's record of a job (a landing): it reports every status to the job's owner,
// reaches the job's image and container on the local Docker engine by their ids (looked up
// afresh at every access, never kept), controls the container, and builds, runs and returns the
// job's results. Every member may be called from any thread (see Job); each engine access makes
// its own engine client.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "velmora/boxwright/container_limits.hpp"
#include "velmora/boxwright/engine_objects.hpp"
#include "velmora/job/job.hpp"
#include "velmora/job/job_control.hpp"
#include "velmora/job/job_status.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/stores/ordered_dict.hpp"

namespace velmora::job {

class Lander : public Job {
 public:
  // What build and run call after each change of the record that must outlive the process (a
  // status recorded and reported, an engine id kept), before they go on: the caller writes the
  // record's store there. It must not throw.
  using Keep = std::function<void()>;
  static void keep_nothing() noexcept {}

  // As Job's; sends nothing: the history holds "New" until receive() reports the arrival.
  Lander(std::filesystem::path path, std::string name, std::string owner, std::string receiver,
         std::shared_ptr<networking::Network> network,
         const std::optional<std::string>& id = std::nullopt,
         utils::WallClock clock = utils::system_clock_seconds);

  // Reports "Received" to the owner (update_status), the first report of a landing.
  void receive() { update_status(status::kReceived); }

  // The landing that get_state wrote, not bound to a client; it sends nothing. ValueError for
  // another shape.
  static std::shared_ptr<Lander> from_state(simdjson::dom::element state);

  // The engine ids of the job's image and container; none until built, never cleared.
  std::optional<std::string> img_id() const;
  std::optional<std::string> cntr_id() const;

  // The job's container (image) as the engine has it now; none without an id, and the engine is
  // then not asked. Throws engine::NotFoundError when the engine no longer has it, EngineError
  // when it cannot be asked.
  std::optional<boxwright::Container> cntr() const;
  std::optional<boxwright::Image> img() const;
  // Keep the container's (image's) id.
  void set_cntr(const boxwright::Container& cntr);
  void set_img(const boxwright::Image& img);

  // Records status, then sends it to the owner as "job_update" with the labels "job_id" and
  // "status" (and the ending's: see report). A failed send (Network::send_pkg's error, or
  // RuntimeError for a record bound to no client) leaves the status recorded.
  void update_status(std::string_view status);

  // Sends the present status to the owner again, as "job_update", recording nothing: the answer
  // to a control that cannot act, so that the owner's launch does not end on a control word.
  // Throws as update_status's send.
  void report_status() const;

  // What a control did: the engine acted on the container (or, for a stop, the landing waiting
  // for its build was ended "Stopped") and the status for it was reported; the control was kept
  // for the container, which does not run yet; a start came before the container runs, which the
  // run starts anyway, and nothing changed; or the landing had ended, and nothing changed.
  enum class ControlTaken { applied, kept, early, ended };

  // The control, by the landing's last status, decided in one step with the build's records. An
  // ended landing is left as it is. Before its container runs: a stop of a landing waiting for
  // its build ends it "Stopped" at once; once its build has begun the stop is kept (stop_kept),
  // an image build under way is cut, and build and run end the landing "Stopped" at their next
  // step; a pause or unpause is kept as the last word (pause_kept), which a run that starts the
  // container then applies; a start is early. Otherwise the engine acts on the container (the
  // row's engine call), and once it has returned the row's landing status is reported, whatever
  // the status: NotBuiltError without a container, the engine's error when it refuses, and then
  // nothing is recorded or sent. Throws what a report throws (the status stays recorded).
  ControlTaken control(Control control);
  // Whether a stop is kept; stored with the record, never cleared.
  bool stop_kept() const;
  // The node's own stop of a container that has run as long as the node lets a job run: a stop
  // as control(Control::stop) takes it, and, once the engine has stopped the container, the
  // record notes that the stop came from the time limit, also when the report of "Stopping" then
  // fails (its error is thrown on). Whether it was applied.
  bool stop_at_time_limit();
  // Whether the landing was stopped at the time limit; stored with the record, never cleared.
  bool stopped_at_time_limit() const;
  // Whether a pause is kept for the container, which does not run yet or has just started;
  // stored with the record.
  bool pause_kept() const;
  // Applies a kept pause to the container, which has started: the engine pauses it, and "Paused"
  // is reported unless a later control came meanwhile. Nothing without a kept pause. Throws as a
  // pause does; the pause then stays kept.
  void apply_kept_pause();

  // Reports "Building Image", builds the image of the job folder tagged after the job's name and id
  // (its build's containers held to the memory of limits), keeps its id, reports "Building
  // Container", creates the container (not started) with limits and keeps its id. A failed image
  // build reports "Building Image Failed" and a failed creation "Building Container Failed", then
  // the ImageBuildError or ContainerBuildError is thrown on; should that report fail, its error is
  // thrown instead. Any other failure is thrown unchanged with no failure status (a failed report,
  // an engine that cannot be asked, the tag's RuntimeError for an id over 128 characters).
  // Temporary items go to the client's temporary folder. keep is called after each status and each
  // id. A kept stop ends the build before its next step, and a stop during the image build cuts it:
  // the container made, if any, is removed and "Stopped" reported.
  void build(const Keep& keep = keep_nothing, const boxwright::ContainerLimits& limits = {});

  // Nothing for a landing that has ended (stopped while it waited for its build). Builds with
  // limits when there is no container, starts the container and reports "Running", then calls keep.
  // A container that fails to start is removed from the engine (its id is kept), "Building
  // Container Failed" is reported and the engine's error thrown on. A kept stop ends the landing
  // "Stopped" before the start; one kept while the container started has the engine stop it, and
  // "Stopping" is reported in place of "Running". A kept pause is left to apply_kept_pause.
  void run(const Keep& keep = keep_nothing, const boxwright::ContainerLimits& limits = {});

  // Returns the results of the exited container to the owner, so that a try that failed may be made
  // again: unless the landing's final status is recorded already (the results went), it keeps how
  // the container ended (ending(): its exit state read from the engine, unless read earlier, and
  // whether a user's stop ended it), collects the container's log and created files in a folder of
  // the client's temporary folder, sends them as "job_results" with the label "job_id" and records
  // "Stopped" when the status was "Stopping", "Complete" otherwise; then it reports that status,
  // with the ending when it is known, and the tries of the return are cleared. The folder goes on
  // every path; the container stays (remove_cntr). RuntimeError "Could not send results; container
  // not built for job <id>" without a container (nothing made, nothing sent).
  void send_results();
  // The return of the results failed for a passing reason once more; the tries so far, stored
  // with the record until the return is done.
  int count_failed_return();
  int failed_returns() const;
  // Ends a landing whose results cannot go back, for good: unless its final status is recorded
  // already, records and reports "Container Removed". Throws as update_status; the container
  // stays (remove_cntr).
  void give_up_results();
  // Removes the container from the engine (its id is kept). What the engine throws.
  void remove_cntr() const;

 private:
  explicit Lander(simdjson::dom::object state);
  // Records next and reports it, unless a stop is kept (tested in the same step as the record);
  // whether it did.
  bool advance(std::string_view next);
  // Ends the landing for its kept stop: removes its container, if one was made, and reports
  // "Stopped" unless the landing has ended already.
  void end_stopped(const Keep& keep);
  // Sends reported to the owner as "job_update"; "Complete" and "Stopped" with the ending's
  // labels after "job_id" and "status", once the ending is known.
  void report(std::string_view reported) const;
  // Keeps how the exited container cntr_id ended, unless it is known already; nothing when the
  // engine tells no exit state. Throws what the engine's lookup throws.
  void keep_ending(const std::string& cntr_id);
  // The return of the results is done, or given up: its tries are cleared.
  void end_return();
  // The engine acts on the container as the row says, then update_status with its status; a
  // stop first keeps how the container ended, when it has exited already.
  void apply(const ControlRow& row);
  // The container, or NotBuiltError "Could not <action>; container not built for job <id>".
  boxwright::Container built_cntr(std::string_view action) const;
  void write_own_state(utils::JsonWriter& out) const override;

  std::optional<std::string> img_id_;   // guarded by the record's lock
  std::optional<std::string> cntr_id_;  // guarded by the record's lock
  bool stop_kept_ = false;               // guarded by the record's lock
  bool pause_kept_ = false;              // guarded by the record's lock
  bool stopped_at_time_limit_ = false;   // guarded by the record's lock
  int failed_returns_ = 0;               // guarded by the record's lock
  std::stop_source build_stop_;  // cuts the image build under way; never stored
};

// A control that found no container to act on: the landing was never given one.
class NotBuiltError : public utils::RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// The node's landings by job id: the content of its store "landings".
using Landings = utils::OrderedDict<std::string, std::shared_ptr<Lander>>;

}  // namespace velmora::job
