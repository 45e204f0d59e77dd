/*
 * Parses the engine's RFC 3339 moments strictly, one field after another, consuming a string_view
 * from the front; anything left over, or a moment before 1970, gives none. running_since inspects
 * a container and parses its "StartedAt" only while "State"'s "Running" is true.
 */
#include "velmora/boxwright/engine_time.hpp"

#include <cstdint>

#include "velmora/boxwright/engine/engine_client.hpp"

namespace velmora::boxwright {
namespace {

// Reads count digits from the front of text into value; false when they are not there.
bool take_digits(std::string_view& text, std::size_t count, int& value) {
  // On failure, value may hold some of the digits read so far; callers then drop the whole parse.
  if (text.size() < count) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(count);
  return true;
}

bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<EngineTime> engine_time(std::string_view text) {
  using namespace std::chrono;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!take_digits(text, 4, year) || !take(text, '-') || !take_digits(text, 2, month) ||
      !take(text, '-') || !take_digits(text, 2, day) || !(take(text, 'T') || take(text, 't')) ||
      !take_digits(text, 2, hour) || !take(text, ':') || !take_digits(text, 2, minute) ||
      !take(text, ':') || !take_digits(text, 2, second))
    return std::nullopt;
  const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                            std::chrono::day(day)};
  // date.ok() rejects dates such as 02-30. A second of 60 (a leap second) is let through and
  // carries into the next minute when the fields are added.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  nanoseconds fraction{0};
  if (take(text, '.')) {
    // The first digit of the fraction is tenths, or 100,000,000 ns: ".5" gives 500,000,000 ns.
    // After the ninth digit, scale is 0, so later digits are consumed but add nothing.
    std::int64_t scale = 100'000'000;
    bool any = false;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
      fraction += nanoseconds((text.front() - '0') * scale);
      scale /= 10;
      any = true;
      text.remove_prefix(1);
    }
    if (!any) return std::nullopt;
  }
  minutes offset{0};
  if (!(take(text, 'Z') || take(text, 'z'))) {
    // The sign is read before take consumes it.
    const bool east = !text.empty() && text.front() == '+';
    int offset_hours = 0, offset_minutes = 0;
    if (!(take(text, '+') || take(text, '-')) || !take_digits(text, 2, offset_hours) ||
        !take(text, ':') || !take_digits(text, 2, offset_minutes))
      return std::nullopt;
    offset = hours(offset_hours) + minutes(offset_minutes);
    // The offset is subtracted below: "05:47:14+01:00" is 04:47:14 UTC.
    if (!east) offset = -offset;
  }
  // The engine's "never", 0001-01-01, fails here only after the text has parsed in full.
  if (!text.empty() || year < 1970) return std::nullopt;
  const sys_time<nanoseconds> moment = sys_days(date) + hours(hour) + minutes(minute) +
                                       seconds(second) + fraction - offset;
  // If the clock is coarser than nanoseconds, the cast drops the finer part.
  return time_point_cast<system_clock::duration>(moment);
}

std::optional<EngineTime> running_since(std::string_view id) {
  const utils::Value details = engine::EngineClient::from_env().inspect_container(id);
  const auto state = details.find("State");
  if (state == details.end() || !state->is_object() || state->value("Running", false) != true)
    return std::nullopt;
  const auto started = state->find("StartedAt");
  if (started == state->end() || !started->is_string()) return std::nullopt;
  // A "StartedAt" that does not parse gives none, the same as a container that is not running.
  return engine_time(started->get_ref<const std::string&>());
}

}  // namespace velmora::boxwright
