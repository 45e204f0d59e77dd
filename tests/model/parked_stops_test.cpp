// The stops kept for jobs not yet landed: found by job and sender only, and bounded for each
// sender and in all, the oldest let go first.
#include "velmora/model/jobs/parked_stops.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::model {
namespace {

TEST(ParkedStops, AStopIsFoundOnceByItsJobAndSenderOnly) {
  ParkedStops stops;
  stops.park("job", "owner");
  stops.park("job", "owner");  // once
  stops.park("job", "stranger");
  EXPECT_EQ(stops.size(), 2u);
  EXPECT_FALSE(stops.take("other job", "owner"));
  EXPECT_TRUE(stops.take("job", "owner"));
  EXPECT_FALSE(stops.take("job", "owner"));
  EXPECT_EQ(stops.size(), 1u);
}

TEST(ParkedStops, ASendersFloodLetsGoItsOwnOldestAndTheTotalIsBounded) {
  ParkedStops stops;
  stops.park("owners-job", "owner");
  for (std::size_t n = 0; n <= ParkedStops::kMaxPerSender; ++n)
    stops.park("job-" + std::to_string(n), "stranger");
  EXPECT_EQ(stops.size(), ParkedStops::kMaxPerSender + 1);
  EXPECT_FALSE(stops.take("job-0", "stranger")) << "its oldest went";
  EXPECT_TRUE(stops.take("owners-job", "owner")) << "another sender's is kept";

  for (std::size_t n = 0; n < 2 * ParkedStops::kMaxParked; ++n)
    stops.park("job", "sender-" + std::to_string(n));
  EXPECT_EQ(stops.size(), ParkedStops::kMaxParked);
  EXPECT_FALSE(stops.take("job", "sender-0"));
  EXPECT_TRUE(stops.take("job", "sender-" + std::to_string(2 * ParkedStops::kMaxParked - 1)));
}

}  // namespace
}  // namespace velmora::model
