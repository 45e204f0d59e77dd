/*
 * Checks at compile time that the control table is indexed by its enum. Each engine action also
 * gets a plain function that fits the table's EngineCall pointer.
 */
#include "velmora/job/job_control.hpp"

#include "velmora/boxwright/engine/engine_client.hpp"

namespace velmora::job {
namespace {

constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < kControls.size(); ++i)
    if (static_cast<std::size_t>(kControls[i].control) != i) return false;
  return true;
}
// Reordering the rows or the enum now fails the build, instead of making control_row return
// another control's row.
static_assert(rows_in_order(), "control_row reads kControls by the control's number");

}  // namespace

namespace engine_calls {

void stop(const boxwright::engine::EngineClient& engine, std::string_view container) {
  engine.stop_container(container);
}

void start(const boxwright::engine::EngineClient& engine, std::string_view container) {
  engine.start_container(container);
}

void pause(const boxwright::engine::EngineClient& engine, std::string_view container) {
  engine.pause_container(container);
}

void unpause(const boxwright::engine::EngineClient& engine, std::string_view container) {
  engine.unpause_container(container);
}

}  // namespace engine_calls
}  // namespace velmora::job
