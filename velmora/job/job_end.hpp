#pragma once
// How a job's container ended, as the lender tells the sender: its exit status and why it ended.
// The lender reads it from the engine before it removes the container, keeps it on the landing,
// and sends it on the last status of a landing whose container ran ("Complete" or "Stopped"), as
// the labels "exit_code" and "end" after "job_id" and "status"; the launch keeps what comes.
// Plain values; any thread may use them.

#include <cstdint>
#include <optional>
#include <string_view>

#include "velmora/boxwright/engine_objects.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::job {

// Why a container ended: by itself, by a user's stop, killed by the engine for memory, or by the
// lender's time limit.
enum class End { exited, stopped, out_of_memory, time_limit };

// "exited", "stopped", "out of memory", "time limit".
std::string_view end_text(End end);
// The end of that text; none for another.
std::optional<End> end_of_text(std::string_view text);

// The end of a container whose exit state the engine told, stopped by a user (stopped_by_user)
// or by the time limit (time_limit), or neither. The engine's word on memory counts first, for a
// stop may come after a container has ended; then the time limit, after which a user's stop
// finds the container ended. A container killed for memory whose exit status is 0 ended by itself
// all the same: a process of it was killed, and it went on.
End end_of(const boxwright::ExitState& state, bool stopped_by_user, bool time_limit);

// A container's exit status and its end.
struct Ending {
  int exit_code = 0;
  End end = End::exited;

  bool operator==(const Ending&) const = default;
};

// The ending of an exit status and an end's text read from outside. ValueError, naming the
// member, for a status beyond int or a text that is none of the four.
Ending ending_from(std::int64_t exit_code, std::string_view end);

// Adds "exit_code" and "end" to labels (or to a record's mapping).
void add_ending(utils::Value& labels, const Ending& ending);
// The ending that a package's label carries as "exit_code" (a whole number) and "end" (text);
// none when it carries neither. ValueError, naming what is wrong, when it carries one alone or
// either is not as ending_from takes it.
std::optional<Ending> ending_of_label(const utils::Value& label);

}  // namespace velmora::job
