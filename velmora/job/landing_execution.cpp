// The landing's way through the engine: build, run, and the return of the results.
#include <limits>
#include <string>

#include "velmora/boxwright/docker_error.hpp"
#include "velmora/boxwright/engine/engine_client.hpp"
#include "velmora/boxwright/life_cycle.hpp"
#include "velmora/boxwright/results/result_collection.hpp"
#include "velmora/job/job_status.hpp"
#include "velmora/job/lander.hpp"
#include "velmora/job/landing_labels.hpp"
#include "velmora/job/subjects.hpp"
#include "velmora/networking/package/package_bounds.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/temp_files.hpp"
#include "velmora/utils/tree_removal.hpp"

namespace velmora::job {
namespace {

using boxwright::engine::EngineClient;
namespace package = networking::package;

// The results of a job travel as one package, within what the owner's node unpacks: all the
// bytes collected and a note, the entries below "filesys" with "output.log", "filesys" itself and
// the note, and every path below "filesys/".
static_assert(boxwright::kMaxResultBytes + (std::uint64_t{1} << 20) <= package::kMaxPackageBytes);
static_assert(boxwright::kMaxResultEntries + 3 <= package::kMaxPackageEntries);
static_assert(boxwright::kMaxResultPathDepth + 1 <= package::kMaxPathDepth);
static_assert(boxwright::kMaxResultPathLength + sizeof "filesys/" <= package::kMaxPathLength);

// Ends a call that failed (inside a handler of that failure) once folder, the call's temporary
// folder, is removed: throws the failure on, or, when the folder cannot be removed either, a
// RuntimeError that tells both.
[[noreturn]] void rethrow_after_removing(const std::filesystem::path& folder) {
  std::string removal_failure;
  try {
    utils::remove_tree(folder);
  } catch (const std::exception& removal) {
    removal_failure = removal.what();
  }
  if (removal_failure.empty()) throw;
  try {
    throw;
  } catch (const std::exception& failure) {
    throw utils::RuntimeError(std::string(failure.what()) +
                              "; the results folder could not be removed either: " +
                              removal_failure);
  }
}

}  // namespace

void Lander::build(const Keep& keep, const boxwright::ContainerLimits& limits) {
  try {
    if (!advance(status::kBuildingImage)) return end_stopped(keep);
    keep();
    // The container carries labels of the node's own, where "no labels" would leave the node
    // unable to tell its leftovers from another's containers of the same image at its next
    // start; no peer sees them. The image carries none, so that identical jobs share one image.
    set_img(boxwright::build_image(path(), name(), id(), utils::Value::object(),
                                   boxwright::build_container_limits(limits), temp_folder(),
                                   build_stop_.get_token()));
    keep();
    if (!advance(status::kBuildingContainer)) return end_stopped(keep);
    keep();
    set_cntr(
        boxwright::build_container(*img(), container_labels(own_device_id(), id()), limits));
    keep();
  } catch (const boxwright::ImageBuildError&) {
    if (stop_kept()) return end_stopped(keep);  // cut by the stop, or failed as it came
    update_status(status::kBuildingImageFailed);
    throw;
  } catch (const boxwright::ContainerBuildError&) {
    update_status(status::kBuildingContainerFailed);
    throw;
  }
}

void Lander::run(const Keep& keep, const boxwright::ContainerLimits& limits) {
  if (status::has_ended(status())) return;  // stopped while it waited for its build
  if (!cntr()) {
    build(keep, limits);
    if (status::has_ended(status())) return;  // stopped before its container was made
  }
  const boxwright::Container container = *cntr();
  if (stop_kept()) return end_stopped(keep);
  try {
    boxwright::run_container(container);
  } catch (...) {
    // Made but never run: nothing of the landing may stay waiting on the engine.
    boxwright::discard_container(container.id);
    update_status(status::kBuildingContainerFailed);
    throw;
  }
  if (advance(status::kRunning)) return keep();
  // A stop kept while the container started: it goes as a stop of a running job does.
  const ControlRow& stop = control_row(Control::stop);
  stop.engine_call(EngineClient::from_env(), container.id);
  update_status(stop.landing_status);
  keep();
}

void Lander::end_stopped(const Keep& keep) {
  if (const std::optional<std::string> made = cntr_id(); made && !made->empty())
    boxwright::discard_container(*made);
  if (set_status_unless(status::kStopped, [&] { return status::has_ended(last_status()); }))
    report(status::kStopped);
  keep();
}

void Lander::send_results() {
  // The final status is recorded once the results went: a later try only reports it again.
  if (!status::has_ended(status())) {
    keep_ending(built_cntr("send results").id);
    const std::filesystem::path tempdir =
        utils::make_temp_dir(temp_folder(), "velmora-results-");
    try {
      const std::filesystem::path results_dir = boxwright::collect_results(*cntr(), tempdir);
      send_package(owner(), subject::kJobResults, results_dir, {{"job_id", id()}});
      set_status(status() == status::kStopping ? status::kStopped : status::kComplete);
    } catch (...) {
      rethrow_after_removing(tempdir);
    }
    utils::remove_tree(tempdir);
  }
  report(status());
  end_return();
}

void Lander::keep_ending(const std::string& cntr_id) {
  if (ending()) return;  // read by an earlier try, or before a stop
  const std::optional<boxwright::ExitState> state = boxwright::get_exit_state(cntr_id);
  if (!state) return;
  change([&] {
    if (ending_) return;
    ending_ = Ending{state->exit_code, end_of(*state, last_status() == status::kStopping,
                                              stopped_at_time_limit_)};
  });
}

int Lander::count_failed_return() {
  // Saturates: a stored count may stand at the largest int already.
  return change([&] {
    if (failed_returns_ < std::numeric_limits<int>::max()) ++failed_returns_;
    return failed_returns_;
  });
}

int Lander::failed_returns() const {
  return read([&] { return failed_returns_; });
}

void Lander::give_up_results() {
  if (set_status_unless(status::kContainerRemoved,
                        [&] { return status::has_ended(last_status()); }))
    report(status::kContainerRemoved);
  end_return();
}

void Lander::end_return() {
  if (failed_returns() > 0) change([&] { failed_returns_ = 0; });
}

void Lander::remove_cntr() const {
  const std::optional<std::string> made = cntr_id();
  if (!made || made->empty())
    throw NotBuiltError("Could not remove the container; container not built for job " + id());
  EngineClient::from_env().remove_container(*made);
}

}  // namespace velmora::job
