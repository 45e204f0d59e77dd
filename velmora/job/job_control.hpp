#pragma once
// The controls of a job on its way: stop, start, pause and unpause. One row a control holds every
// name the system gives it: its word, the status each side records, the local API's routes, the
// package subjects and the engine's call on the container. Immutable; read from any thread.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "velmora/job/job_status.hpp"

namespace velmora::boxwright::engine {
class EngineClient;
}  // namespace velmora::boxwright::engine

namespace velmora::job {

enum class Control { stop, start, pause, unpause };

// Has the engine act on the container (stop, start, pause or unpause it).
using EngineCall = void (*)(const boxwright::engine::EngineClient& engine,
                            std::string_view container);

struct ControlRow {
  Control control;
  std::string_view word;            // "stop"
  std::string_view launch_status;   // the launch's, once its control package has gone
  std::string_view landing_status;  // the landing's, once the engine has acted
  std::string_view launch_route;    // the local API's control of a launch ("/stopLaunch")
  std::string_view landing_route;   // ... of a landing ("/stopLanding")
  // The subjects of the control's packages, which name the endpoints of the two routes too: a
  // "stop_landing" package does on its sender's landing what "/stopLanding" does. A launch's
  // control goes to its landing's node as the landing subject; the launch subject is sent by no
  // operation, and handled all the same.
  std::string_view launch_subject;   // "stop_launch"
  std::string_view landing_subject;  // "stop_landing"
  EngineCall engine_call;
};

namespace engine_calls {
void stop(const boxwright::engine::EngineClient& engine, std::string_view container);
void start(const boxwright::engine::EngineClient& engine, std::string_view container);
void pause(const boxwright::engine::EngineClient& engine, std::string_view container);
void unpause(const boxwright::engine::EngineClient& engine, std::string_view container);
}  // namespace engine_calls

// The rows, in the order of Control.
inline constexpr std::array<ControlRow, 4> kControls{{
    {Control::stop, "stop", status::kStopping, status::kStopping, "/stopLaunch", "/stopLanding",
     "stop_launch", "stop_landing", &engine_calls::stop},
    {Control::start, "start", status::kStarting, status::kStarted, "/startLaunch",
     "/startLanding", "start_launch", "start_landing", &engine_calls::start},
    {Control::pause, "pause", status::kPausing, status::kPaused, "/pauseLaunch", "/pauseLanding",
     "pause_launch", "pause_landing", &engine_calls::pause},
    {Control::unpause, "unpause", status::kUnpausing, status::kUnpaused, "/unpauseLaunch",
     "/unpauseLanding", "unpause_launch", "unpause_landing", &engine_calls::unpause},
}};

constexpr const ControlRow& control_row(Control control) {
  return kControls[static_cast<std::size_t>(control)];
}

// The control of that word; none for another word.
constexpr std::optional<Control> control_named(std::string_view word) {
  for (const ControlRow& row : kControls)
    if (row.word == word) return row.control;
  return std::nullopt;
}

}  // namespace velmora::job
