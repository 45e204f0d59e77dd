// The controls' table: each row's names follow its word, and a word names its row.
#include "velmora/job/job_control.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <string>

namespace velmora::job {
namespace {

TEST(ControlRows, EachRowsNamesFollowItsWordAndTheWordFindsTheRow) {
  // The launch's word and the landing's status, in the order of Control.
  const std::pair<std::string_view, std::string_view> statuses[] = {
      {"Stopping", "Stopping"}, {"Starting", "Started"}, {"Pausing", "Paused"},
      {"Unpausing", "Unpaused"}};
  for (const ControlRow& row : kControls) {
    const std::string word(row.word);
    SCOPED_TRACE(word);
    EXPECT_EQ(control_named(row.word), row.control);
    EXPECT_EQ(&control_row(row.control), &row);
    EXPECT_EQ(row.launch_route, "/" + word + "Launch");
    EXPECT_EQ(row.landing_route, "/" + word + "Landing");
    EXPECT_EQ(row.launch_subject, word + "_launch");
    EXPECT_EQ(row.landing_subject, word + "_landing");
    EXPECT_EQ(row.launch_status, statuses[static_cast<std::size_t>(row.control)].first);
    EXPECT_EQ(row.landing_status, statuses[static_cast<std::size_t>(row.control)].second);
    EXPECT_NE(row.engine_call, nullptr);
  }
  for (const char* other : {"restart", "Stop", "", "stop "})
    EXPECT_EQ(control_named(other), std::nullopt) << other;
}

}  // namespace
}  // namespace velmora::job
