#pragma once
// The moments the engine reports, such as when a container started: RFC 3339 texts
// ("2026-12-13T05:47:14.123456789Z", or with an offset "+01:00").

#include <chrono>
#include <optional>
#include <string_view>

namespace velmora::boxwright {

using EngineTime = std::chrono::system_clock::time_point;

// The moment text names; none when it is no RFC 3339 time or the engine's "never"
// ("0001-01-01T00:00:00Z", any moment before 1970).
std::optional<EngineTime> engine_time(std::string_view text);

// When the container of that id last started, as the engine reports it, while it runs (paused
// too); none when it does not run. Throws engine::NotFoundError when the engine has no such
// container, EngineError when it cannot be asked.
std::optional<EngineTime> running_since(std::string_view id);

}  // namespace velmora::boxwright
