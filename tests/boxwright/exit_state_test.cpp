// The exit state read from a container's inspect answer, which the engine writes: only what
// reads as an exited container's whole exit status is taken.
#include <gtest/gtest.h>

#include "velmora/boxwright/engine_objects.hpp"

namespace velmora::boxwright {
namespace {

using utils::Value;

Value answer(Value state) { return {{"Id", "c0ffee"}, {"Name", "/n"}, {"State", std::move(state)}}; }

TEST(ExitState, IsReadFromAnExitedContainersStateOnly) {
  EXPECT_EQ(exit_state_of(answer({{"Status", "exited"}, {"ExitCode", 3}, {"OOMKilled", false}})),
            (ExitState{3, false}));
  EXPECT_EQ(exit_state_of(answer({{"Status", "exited"}, {"ExitCode", 137}, {"OOMKilled", true}})),
            (ExitState{137, true}));
  EXPECT_EQ(exit_state_of(answer({{"Status", "dead"}, {"ExitCode", -1}})), (ExitState{-1, false}));

  const std::pair<const char*, Value> unknown[] = {
      {"no mapping", Value::array()},
      {"no state", {{"Id", "c0ffee"}}},
      {"running", answer({{"Status", "running"}, {"ExitCode", 0}})},
      {"no status", answer({{"ExitCode", 0}})},
      {"no exit code", answer({{"Status", "exited"}})},
      {"an exit code in text", answer({{"Status", "exited"}, {"ExitCode", "3"}})},
      {"a fraction", answer({{"Status", "exited"}, {"ExitCode", 3.5}})},
      {"beyond int", answer({{"Status", "exited"}, {"ExitCode", std::int64_t{1} << 40}})},
      {"beyond every integer", answer({{"Status", "exited"}, {"ExitCode", UINT64_MAX}})},
  };
  for (const auto& [name, each] : unknown) EXPECT_EQ(exit_state_of(each), std::nullopt) << name;
  // An "OOMKilled" of another kind says nothing.
  EXPECT_EQ(exit_state_of(answer({{"Status", "exited"}, {"ExitCode", 1}, {"OOMKilled", "yes"}})),
            (ExitState{1, false}));
}

}  // namespace
}  // namespace velmora::boxwright
