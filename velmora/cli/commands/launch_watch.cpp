/*
 * Follows one sent job by reading the node's whole job history every second and printing each new
 * entry of its status history. The loop ends on one of the ending statuses, except that a
 * "Complete" job keeps being read for up to kResultsWait until its results path is filled. The
 * deadline from the timeout ends the loop first with status 1. After the loop, failure_of judges
 * the last record read to give the exit status.
 */
#include "velmora/cli/commands/launch_watch.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <string_view>
#include <thread>

#include "velmora/cli/command_failure.hpp"
#include "velmora/cli/output.hpp"

namespace velmora::cli {
namespace {

using Clock = std::chrono::steady_clock;

// A sleep is cut shorter only when the deadline is nearer than this.
constexpr std::chrono::seconds kReadEvery{1};

// The statuses after which nothing more comes but, for "Complete", the results.
constexpr std::array<std::string_view, 6> kEnds{"Complete",
                                                "Stopped",
                                                "Rejected",
                                                "Building Image Failed",
                                                "Building Container Failed",
                                                "Container Removed"};

// The record of job_id in the job history; null when it holds none.
utils::Value launch_of(Session& session, const std::string& job_id) {
  // A job missing from job_dict gives a null Value, which watch_launch turns into a
  // CommandFailure.
  const utils::Value history = session.get("/getMyJobHistory");
  for (const utils::Value& record : history.at("job_dict"))
    if (record.value("id", "") == job_id) return record;
  return nullptr;
}

std::string results_of(const utils::Value& launch) {
  // A record without results_path counts as "None" too, so both give "".
  const std::string path = launch.value("results_path", "None");
  return path == "None" ? "" : path;
}

// Why a launch that has ended is no success; empty for a success.
std::string failure_of(const utils::Value& launch) {
  const std::string status = launch.value("status", "");
  // A job that ended any other way fails on its status alone, e.g. "Stopped" gives: ended with the
  // status "Stopped".
  if (status != "Complete") return "ended with the status \"" + status + "\"";
  // This is reached only once watch_launch stopped waiting, kResultsWait after it first saw
  // "Complete".
  if (results_of(launch).empty())
    return "is \"Complete\", but its results were not filed within " +
           std::to_string(kResultsWait.count()) + " s (velmorad's log says why)";
  const auto exit_code = launch.find("exit_code");
  // A missing exit_code counts as success, since some records never report one.
  if (exit_code == launch.end() || *exit_code == 0) return "";
  std::string failure = "ended with the exit status " + exit_code->dump();
  if (const std::string end = cell(launch, "end"); end != "-" && end != "exited")
    failure += " (" + end + ")";
  return failure;
}

}  // namespace

int watch_launch(Session& session, const std::string& job_id,
                 std::optional<std::chrono::seconds> timeout) {
  // Without a timeout the deadline is never reached, and the sleep below is always kReadEvery.
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  std::optional<Clock::time_point> complete_at;
  // The count of status entries already shown, kept across reads, so each read prints only the new
  // ones.
  std::size_t printed = 0;
  utils::Value launch;
  for (;;) {
    launch = launch_of(session, job_id);
    if (launch.is_null())
      throw CommandFailure("job " + job_id + " is no longer in the job history");
    const utils::Value& history = launch.at("status_history");
    for (; printed < history.size(); ++printed)
      if (!session.json()) std::cout << shown(history[printed].at(0).get<std::string>()) << '\n';
    std::cout << std::flush;

    const std::string status = launch.value("status", "");
    const bool ended = std::find(kEnds.begin(), kEnds.end(), status) != kEnds.end();
    // The time "Complete" was first seen is set once. The check below reads it only when the
    // status is "Complete", so it is set by then.
    if (status == "Complete" && !complete_at) complete_at = Clock::now();
    const bool results_due = status == "Complete" && results_of(launch).empty() &&
                             Clock::now() - *complete_at < kResultsWait;
    // E.g. "Complete" with no results 30 s after it was first seen keeps reading; past 120 s the
    // loop ends and failure_of reports the missing results.
    if (ended && !results_due) break;
    if (Clock::now() >= deadline) {
      if (session.json()) print_json(launch);
      std::cerr << "velmora: gave up after " << timeout->count() << " s: job " << job_id
                << " is \"" << shown(status) << "\"\n";
      return 1;
    }
    // Never sleeps past the deadline, so a short timeout is not overrun by a whole read interval.
    std::this_thread::sleep_for(std::min<Clock::duration>(kReadEvery, deadline - Clock::now()));
  }

  const std::string results = results_of(launch);
  if (session.json()) {
    print_json(launch);
  } else if (!results.empty()) {
    // results_path is relative to the node's folder, so it is shown joined to it.
    std::cout << "results: " << shown((session.folder() / results).string()) << '\n';
  }
  if (const std::string failure = failure_of(launch); !failure.empty()) {
    std::cerr << "velmora: job " << job_id << " " << shown(failure) << '\n';
    return 1;
  }
  return 0;
}

}  // namespace velmora::cli
