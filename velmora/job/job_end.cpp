/*
 * Maps container ends to and from their texts through one table, and picks an end from the
 * engine's exit state. It also reads an ending back from stored or label values, checking range
 * and shape before narrowing to int.
 */
#include "velmora/job/job_end.hpp"

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "velmora/utils/error.hpp"

namespace velmora::job {
namespace {

constexpr std::array<std::pair<End, std::string_view>, 4> kEndTexts{{
    {End::exited, "exited"},
    {End::stopped, "stopped"},
    {End::out_of_memory, "out of memory"},
    {End::time_limit, "time limit"},
}};

}  // namespace

std::string_view end_text(End end) {
  for (const auto& [each, text] : kEndTexts)
    if (each == end) return text;
  // An End outside the table yields an empty view.
  return {};
}

std::optional<End> end_of_text(std::string_view text) {
  for (const auto& [end, each] : kEndTexts)
    if (each == text) return end;
  return std::nullopt;
}

End end_of(const boxwright::ExitState& state, bool stopped_by_user, bool time_limit) {
  // Worked case: oom_killed with exit 137 and a user's stop gives out_of_memory. oom_killed with
  // exit 0 and the time limit gives time_limit.
  if (state.oom_killed && state.exit_code != 0) return End::out_of_memory;
  if (time_limit) return End::time_limit;
  if (stopped_by_user) return End::stopped;
  return End::exited;
}

Ending ending_from(std::int64_t exit_code, std::string_view end) {
  // This check comes before the cast, so 4294967296 is refused rather than wrapping to 0.
  if (exit_code < INT_MIN || exit_code > INT_MAX)
    throw utils::ValueError("\"exit_code\" " + std::to_string(exit_code) + " is beyond int");
  const std::optional<End> known = end_of_text(end);
  if (!known)
    throw utils::ValueError(
        "\"end\" is none of \"exited\", \"stopped\", \"out of memory\" and \"time limit\"");
  return {static_cast<int>(exit_code), *known};
}

void add_ending(utils::Value& labels, const Ending& ending) {
  labels["exit_code"] = ending.exit_code;
  labels["end"] = end_text(ending.end);
}

std::optional<Ending> ending_of_label(const utils::Value& label) {
  const auto exit_code = label.find("exit_code");
  const auto end = label.find("end");
  const bool has_code = exit_code != label.end(), has_end = end != label.end();
  if (!has_code && !has_end) return std::nullopt;
  if (!has_code || !has_end)
    throw utils::ValueError(has_code ? "\"exit_code\" comes without \"end\""
                                     : "\"end\" comes without \"exit_code\"");
  // An unsigned value above INT64_MAX is refused here, as get<std::int64_t> could not keep it.
  // Smaller values go on to ending_from's int check.
  if (!exit_code->is_number_integer() ||
      (exit_code->is_number_unsigned() && exit_code->get<std::uint64_t>() > INT64_MAX))
    throw utils::ValueError("\"exit_code\" is no whole number within int");
  if (!end->is_string()) throw utils::ValueError("\"end\" is no text");
  return ending_from(exit_code->get<std::int64_t>(), end->get_ref<const std::string&>());
}

}  // namespace velmora::job
