// The stops kept for jobs not yet landed: found by job and sender only, bounded for each sender
// and in all, the oldest let go first, and kept in their store across a reload, which cuts a
// stored list to the bounds.
#include "velmora/model/jobs/parked_stops.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/files/file_tree.hpp"
#include "testing/files/scoped_folder.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::model {
namespace {

constexpr std::size_t kMaxPerSender = ParkedStopList::kMaxPerSender;
constexpr std::size_t kMaxParked = ParkedStopList::kMaxParked;
using Stop = std::pair<std::string, std::string>;  // (job id, sender)

class ParkedStopsStore : public ::testing::Test {
 protected:
  // The store over the fixture's file, loaded afresh, as a restart loads it.
  Store<ParkedStopList> load() const { return {file_, [] { return ParkedStopList(); }}; }

  testing::ScopedFolder folder_;
  const std::filesystem::path file_ = folder_.path() / "parked_stops.bin";
};

TEST_F(ParkedStopsStore, AStopIsFoundOnceByItsJobAndSenderOnlyAndOutlivesAReload) {
  {
    Store<ParkedStopList> store = load();
    ParkedStops stops(store);
    stops.park("job", "owner");
    stops.park("job", "owner");  // once
    stops.park("job", "stranger");
    stops.park("gone", "owner");
    stops.drop("gone", "owner");
    stops.drop("other job", "owner");
  }
  Store<ParkedStopList> store = load();
  ParkedStops stops(store);
  EXPECT_EQ(stops.size(), 2u);
  EXPECT_TRUE(stops.holds("job", "owner"));
  EXPECT_TRUE(stops.holds("job", "stranger"));
  EXPECT_FALSE(stops.holds("gone", "owner"));
  EXPECT_FALSE(stops.holds("other job", "owner"));
  stops.drop("job", "owner");
  EXPECT_EQ(load().snapshot().stops,
            std::vector<Stop>{Stop("job", "stranger")});
}

TEST_F(ParkedStopsStore, ASendersFloodLetsGoItsOwnOldestAndTheTotalIsBounded) {
  Store<ParkedStopList> store = load();
  ParkedStops stops(store);
  stops.park("owners-job", "owner");
  for (std::size_t n = 0; n <= kMaxPerSender; ++n)
    stops.park("job-" + std::to_string(n), "stranger");
  EXPECT_EQ(stops.size(), kMaxPerSender + 1);
  EXPECT_FALSE(stops.holds("job-0", "stranger")) << "its oldest went";
  EXPECT_TRUE(stops.holds("owners-job", "owner")) << "another sender's is kept";

  for (std::size_t n = 0; n <= kMaxParked; ++n) stops.park("job", "sender-" + std::to_string(n));
  EXPECT_EQ(stops.size(), kMaxParked);
  EXPECT_FALSE(stops.holds("job", "sender-0"));
  EXPECT_TRUE(stops.holds("job", "sender-" + std::to_string(kMaxParked)));
  EXPECT_EQ(load().snapshot().stops, store.snapshot().stops) << "as bounded on file";
}

// A file past the bounds (damaged, or written by hand) is cut as it is read, the oldest let go.
TEST_F(ParkedStopsStore, AStoredListPastTheBoundsIsCutOnLoad) {
  std::string content = R"([["job-19","flooder"])";  // listed again below: the newer stays
  for (std::size_t n = 0; n < 300; ++n)
    content += R"(,["job","sender-)" + std::to_string(n) + R"("])";
  for (std::size_t n = 0; n < 20; ++n)
    content += R"(,["job-)" + std::to_string(n) + R"(","flooder"])";
  std::ofstream(file_) << content + "]";

  Store<ParkedStopList> store = load();
  ParkedStops stops(store);
  EXPECT_EQ(stops.size(), kMaxParked);
  EXPECT_EQ(store.snapshot().stops.back(), Stop("job-19", "flooder"));
  EXPECT_TRUE(stops.holds("job-4", "flooder"));
  EXPECT_FALSE(stops.holds("job-3", "flooder")) << "past the sender's bound";
  EXPECT_TRUE(stops.holds("job", "sender-60"));
  EXPECT_FALSE(stops.holds("job", "sender-59")) << "past the bound in all";
}

TEST_F(ParkedStopsStore, AFileThatCannotBeReadStopsTheLoadAndIsLeftAsItIs) {
  for (const std::string content :
       {"{", R"([["job"]])", R"([["job", 7]])", R"({"job": "owner"})"}) {
    SCOPED_TRACE(content);
    std::ofstream(file_) << content;
    EXPECT_THROW(load(), utils::ValueError);
    EXPECT_EQ(testing::file_content(file_), content);
  }
}

}  // namespace
}  // namespace velmora::model
