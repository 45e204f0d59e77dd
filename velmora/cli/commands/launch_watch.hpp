#pragma once
// Following a job this node sent, through the node's job history, until it ends.

#include <chrono>
#include <optional>
#include <string>

#include "velmora/cli/session.hpp"

namespace velmora::cli {

// How long the results may take to be filed once the job is "Complete".
inline constexpr std::chrono::seconds kResultsWait{120};

// Reads the launch job_id every second until it ends: each status printed as it comes, and at
// the end where its results were filed (with --json, only the last record). Answers 0 when it
// ended "Complete" with its results filed and, once one is reported, its exit status 0; 1
// otherwise, when it leaves the history, or when timeout (none: no limit) has passed, saying why
// on standard error.
int watch_launch(Session& session, const std::string& job_id,
                 std::optional<std::chrono::seconds> timeout);

}  // namespace velmora::cli
