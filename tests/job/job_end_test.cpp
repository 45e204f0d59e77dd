// How a job ended: the choice of its end, the end's texts, and the labels that carry it, read
// from a peer's package.
#include <gtest/gtest.h>

#include "velmora/job/job_end.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::job {
namespace {

using utils::Value;

// The table fixes the order in which end_of chooses. The memory flag with a non-zero status (5 or
// 137 here) gives out_of_memory, even over a user's stop, but a status of 0 with the flag is still
// exited. Next, a time limit wins over a user's stop. A user's stop alone gives stopped, and
// anything else is exited, whatever its status, as 3 shows.
TEST(JobEnd, TheEngineOnMemoryCountsFirstThenTheTimeLimitThenAUsersStop) {
  struct Case {
    const char* name;
    // Written as {exit status, memory flag}, in that order, as the case names show.
    boxwright::ExitState state;
    bool stopped_by_user;
    bool time_limit;
    End end;
  };
  const Case cases[] = {
      {"exits 0", {0, false}, false, false, End::exited},
      {"exits 3", {3, false}, false, false, End::exited},
      {"stopped", {137, false}, true, false, End::stopped},
      {"killed for memory", {137, true}, false, false, End::out_of_memory},
      {"a child killed for memory, the job failing", {5, true}, false, false, End::out_of_memory},
      {"a child killed for memory, the job going on", {0, true}, false, false, End::exited},
      {"stopped after it was killed for memory", {137, true}, true, false, End::out_of_memory},
      {"at its time limit", {143, false}, false, true, End::time_limit},
      {"stopped by a user after its time limit", {143, false}, true, true, End::time_limit},
  };
  // Each failing expectation carries its case's name.
  for (const Case& each : cases)
    EXPECT_EQ(end_of(each.state, each.stopped_by_user, each.time_limit), each.end) << each.name;
}

TEST(JobEnd, EachEndHasItsTextAndOnlyThoseTextsReadBack) {
  const std::pair<End, std::string_view> texts[] = {{End::exited, "exited"},
                                                    {End::stopped, "stopped"},
                                                    {End::out_of_memory, "out of memory"},
                                                    {End::time_limit, "time limit"}};
  // Each of the four ends maps to its text and back, so the two functions undo each other over
  // this set.
  for (const auto& [end, text] : texts) {
    EXPECT_EQ(end_text(end), text);
    EXPECT_EQ(end_of_text(text), end);
  }
  // Reading is exact: the empty text, another letter case, the underscore spelling and a trailing
  // space all give nullopt rather than an error.
  for (const std::string_view other : {"", "Exited", "out_of_memory", "exited "})
    EXPECT_EQ(end_of_text(other), std::nullopt) << other;
}

TEST(JobEnd, ALabelCarriesBothMembersOrNeither) {
  Value labels{{"job_id", "j"}, {"status", "Complete"}};
  // A label with neither exit_code nor end is not an error; it simply carries no ending.
  EXPECT_EQ(ending_of_label(labels), std::nullopt);
  // add_ending appends exit_code and then end after the members already present, as the ordered
  // dump shows; a negative status such as -1 is kept.
  add_ending(labels, {-1, End::out_of_memory});
  EXPECT_EQ(labels.dump(),
            R"({"job_id":"j","status":"Complete","exit_code":-1,"end":"out of memory"})");
  EXPECT_EQ(ending_of_label(labels), (Ending{-1, End::out_of_memory}));

  // Once either member is present, both must be. exit_code must be an integer within int, so 1 <<
  // 40, UINT64_MAX, the text "3", 3.5 and null all fail, and end must be one of the four texts.
  // Each such label throws ValueError instead of giving nullopt.
  const std::pair<const char*, Value> refused[] = {
      {"an exit status alone", {{"exit_code", 3}}},
      {"an end alone", {{"end", "exited"}}},
      {"an exit status in text", {{"exit_code", "3"}, {"end", "exited"}}},
      {"a fraction", {{"exit_code", 3.5}, {"end", "exited"}}},
      {"beyond int", {{"exit_code", std::int64_t{1} << 40}, {"end", "exited"}}},
      {"beyond every integer", {{"exit_code", UINT64_MAX}, {"end", "exited"}}},
      {"an end of no text", {{"exit_code", 3}, {"end", 3}}},
      {"an end none of the four", {{"exit_code", 3}, {"end", "crashed"}}},
      {"null", {{"exit_code", nullptr}, {"end", nullptr}}},
  };
  for (const auto& [name, label] : refused)
    EXPECT_THROW(ending_of_label(label), utils::ValueError) << name;
}

}  // namespace
}  // namespace velmora::job
