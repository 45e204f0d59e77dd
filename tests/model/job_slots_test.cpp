#include "velmora/model/jobs/job_slots.hpp"

#include <gtest/gtest.h>

#include "velmora/job/job_status.hpp"

namespace velmora::model {
namespace {

std::shared_ptr<job::Lander> landing(const std::string& id) {
  auto lander = std::make_shared<job::Lander>("job", "job", "owner", "node", nullptr, id);
  lander->set_status(job::status::kReceived);
  return lander;
}

std::vector<std::string> ids(const JobSlots::Landers& landers) {
  std::vector<std::string> all;
  for (const auto& lander : landers) all.push_back(lander->id());
  return all;
}

// Slots go in arrival order: a landing never overtakes one that waits, a landing that ended while
// it waited is handed on without a slot, and one stopped in line leaves it.
TEST(JobSlots, LandingsTakeFreedSlotsInArrivalOrder) {
  JobSlots slots(2);
  EXPECT_TRUE(slots.take_or_wait(landing("a")));
  slots.hold("running");  // taken up with its container running: past the slots
  EXPECT_EQ(slots.held(), 2u);
  const auto b = landing("b");
  const auto c = landing("c");
  const auto d = landing("d");
  const auto e = landing("e");
  for (const auto& waiting : {b, c, d, e}) EXPECT_FALSE(slots.take_or_wait(waiting));
  EXPECT_EQ(slots.waiting(), 4u);

  c->set_status(job::status::kStopped);  // stopped while it waited
  EXPECT_EQ(slots.leave_line("d"), d);
  EXPECT_EQ(slots.leave_line("d"), nullptr);
  EXPECT_EQ(ids(slots.release("nobody")), std::vector<std::string>{}) << "none free";
  EXPECT_EQ(ids(slots.release("a")), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(slots.held(), 2u) << "running and b";
  EXPECT_FALSE(slots.take_or_wait(landing("f"))) << "e waits before it";
  EXPECT_EQ(ids(slots.release("running")), std::vector<std::string>{"e"});
  EXPECT_EQ(ids(slots.release("b")), std::vector<std::string>{"f"});
  EXPECT_EQ(slots.waiting(), 0u);
  EXPECT_EQ(slots.held(), 2u);
}

}  // namespace
}  // namespace velmora::model
