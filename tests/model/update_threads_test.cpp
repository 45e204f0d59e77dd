// The update threads on their own: polls of the test's functions, status reports recorded.
#include "velmora/model/update_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "testing/eventually.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/runtime/log.hpp"

namespace velmora::model {
namespace {

using namespace std::chrono_literals;
using device::DeviceStatus;
using State = UpdateThreads::State;
using testing::eventually;

// A pass that blocks its first call until released.
struct BlockingPass {
  // Set by the first call once it is inside its pass, so a test can wait until a poll is really
  // busy before it acts.
  std::promise<void> entered;
  std::promise<void> release;
  // The future is taken from release once, when the struct is built; the pass waits on it, and
  // release.set_value() wakes it.
  std::shared_future<void> released = release.get_future().share();
  // Counts every call, blocked or not, so a test can tell whether a poll passed again after its
  // first pass.
  std::atomic<int> passes{0};

  std::function<void()> fn() {
    return [this] {
      // Later calls count and return at once: a promise can be set only once, and a second
      // entered.set_value() would throw.
      if (++passes > 1) return;
      entered.set_value();
      released.wait();
    };
  }
};

class UpdateThreadsTest : public ::testing::Test {
 protected:
  // Threads of these tasks whose reports go to reports().
  std::unique_ptr<UpdateThreads> make(std::vector<UpdateThreads::Task> tasks) {
    // Reports are pushed and read under mutex_, so a report made on a poll thread and a read from
    // the test do not race.
    return std::make_unique<UpdateThreads>(std::move(tasks), [this](DeviceStatus status) {
      std::lock_guard lock(mutex_);
      reports_.push_back(status);
    });
  }
  std::vector<DeviceStatus> reports() const {
    std::lock_guard lock(mutex_);
    // A copy taken under the lock, which the caller can compare after the lock is let go.
    return reports_;
  }
  // A task counting its passes in counter.
  static UpdateThreads::Task counting(const std::string& name, std::atomic<int>& counter) {
    // The counter is captured by reference, so the caller's atomic must outlive the threads that
    // run this task.
    return {name, [&counter] { ++counter; }, 0.001};
  }

  // Capture starts when the fixture is built, before make, which is why every test sees "creating
  // threads" first.
  utils::log::LogCapture log_{"velmora.model"};
  // Mutable so that the const reports() can lock it.
  mutable std::mutex mutex_;
  std::vector<DeviceStatus> reports_;
};

TEST_F(UpdateThreadsTest, MadeThreadsRunNothingAndReportNothing) {
  std::atomic<int> passes{0};
  const auto threads = make({counting("a", passes), counting("b", passes)});
  EXPECT_EQ(threads->names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(threads->state(), State::made);
  EXPECT_FALSE(threads->started());
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(log_.messages(), std::vector<std::string>{"INFO:velmora.model:creating threads"});
}

TEST_F(UpdateThreadsTest, ASecondStartOnlyWarnsAndAStartAfterAKillRunsNewPolls) {
  std::atomic<int> passes{0};
  const auto threads = make({counting("a", passes)});
  threads->start();
  ASSERT_TRUE(eventually([&] { return passes > 0; }));
  threads->start();
  // Only one ONLINE: the second start, made while running, reported nothing.
  EXPECT_EQ(reports(), std::vector<DeviceStatus>{DeviceStatus::ONLINE});
  threads->kill();
  EXPECT_EQ(threads->state(), State::killed);
  // Passes at the kill; a later rise proves that new polls run, not a pass left over from before.
  const int killed_at = passes.load();
  threads->start();
  EXPECT_EQ(threads->state(), State::running);
  EXPECT_TRUE(eventually([&] { return passes > killed_at; }));
  EXPECT_EQ(reports(), (std::vector<DeviceStatus>{DeviceStatus::ONLINE, DeviceStatus::OFFLINE,
                                                  DeviceStatus::ONLINE}));
  // Each start logs "starting threads", the redundant one too, and that one then adds its warning.
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{
                "INFO:velmora.model:creating threads", "INFO:velmora.model:starting threads",
                "INFO:velmora.model:starting threads", "WARNING:velmora.model:Redundant thread start",
                "INFO:velmora.model:killing threads", "INFO:velmora.model:starting threads"}));
  threads->start();
  EXPECT_EQ(log_.messages().back(), "WARNING:velmora.model:Redundant thread start");
}

// Paused, then killed, the polls come back running, not paused; killed before any start, a start
// runs them all the same.
TEST_F(UpdateThreadsTest, AStartAfterAKillRunsThePollsWhateverCameBefore) {
  std::atomic<int> passes{0};
  const auto paused = make({counting("a", passes)});
  paused->start();
  paused->pause();
  paused->kill();
  paused->start();
  EXPECT_EQ(paused->state(), State::running);
  // A rise past this count shows the polls really run again, not only that the state says so.
  const int restarted_at = passes.load();
  EXPECT_TRUE(eventually([&] { return passes > restarted_at; }));
  paused->kill();

  std::atomic<int> other_passes{0};
  const auto never_started = make({counting("b", other_passes)});
  // A kill of threads never started does not stop a later start.
  never_started->kill();
  never_started->start();
  EXPECT_TRUE(never_started->started());
  EXPECT_TRUE(eventually([&] { return other_passes > 0; }));
}

// The end at process exit: the polls end as with kill, with no log line and no report.
TEST_F(UpdateThreadsTest, EndStopsThePollsWithoutAReport) {
  std::atomic<int> passes{0};
  const auto threads = make({counting("a", passes)});
  threads->start();
  ASSERT_TRUE(eventually([&] { return passes > 0; }));
  // The count so far; end must add no line to it.
  const std::size_t logged = log_.messages().size();
  threads->end();
  EXPECT_EQ(threads->state(), State::killed);
  // Only the start's ONLINE: end, unlike kill, reports no OFFLINE.
  EXPECT_EQ(reports(), std::vector<DeviceStatus>{DeviceStatus::ONLINE});
  EXPECT_EQ(log_.messages().size(), logged);
}

TEST_F(UpdateThreadsTest, PauseAndUnpauseReportTheirStatusInAnyState) {
  std::atomic<int> passes{0};
  const auto threads = make({counting("a", passes)});
  // Pausing threads never started still reports OFFLINE, and unpausing them goes back to made, not
  // running.
  threads->pause();
  EXPECT_EQ(threads->state(), State::paused);
  threads->unpause();
  EXPECT_EQ(threads->state(), State::made);
  // A second unpause changes nothing but still reports ONLINE, the third report below.
  threads->unpause();
  EXPECT_EQ(reports(), (std::vector<DeviceStatus>{DeviceStatus::OFFLINE, DeviceStatus::ONLINE,
                                                  DeviceStatus::ONLINE}));
  EXPECT_EQ(passes, 0);

  threads->start();
  threads->pause();
  // Taken while paused, so a rise after unpause comes from the resumed polls.
  const int paused_at = passes;
  EXPECT_EQ(threads->state(), State::paused);
  threads->unpause();
  EXPECT_EQ(threads->state(), State::running);
  EXPECT_TRUE(eventually([&] { return passes > paused_at; }));
}

// Every poll is told to stop before the first is waited for; OFFLINE comes after the last.
TEST_F(UpdateThreadsTest, KillStopsEveryPollBeforeWaitingAndReportsOfflineLast) {
  BlockingPass first;
  BlockingPass second;
  const auto threads = make({{"first", first.fn(), 0.001}, {"second", second.fn(), 0.001}});
  threads->start();
  // Both polls are held inside their first pass, so the kill finds both busy.
  first.entered.get_future().wait();
  second.entered.get_future().wait();

  // Run on its own thread because kill blocks until the first poll's pass returns.
  auto killed = std::async(std::launch::async, [&] { threads->kill(); });
  // The state is already killed while kill is still waiting, which lets the test act in between.
  ASSERT_TRUE(eventually([&] { return threads->state() == State::killed; }));
  // While kill waits for the first poll, the second, once its pass ends, never passes again.
  second.release.set_value();
  // Expected to fail: within 300 ms the released second poll is never called again.
  EXPECT_FALSE(eventually([&] { return second.passes > 1; }, 300ms));
  EXPECT_EQ(killed.wait_for(0s), std::future_status::timeout);
  // No OFFLINE yet: it is reported only after every poll has been waited for.
  EXPECT_EQ(reports(), std::vector<DeviceStatus>{DeviceStatus::ONLINE});

  first.release.set_value();
  killed.get();
  EXPECT_EQ(reports(), (std::vector<DeviceStatus>{DeviceStatus::ONLINE, DeviceStatus::OFFLINE}));
  // One pass each: neither poll passed again after the kill.
  EXPECT_EQ(first.passes, 1);
  EXPECT_EQ(second.passes, 1);
}

TEST_F(UpdateThreadsTest, WhilePausedLeavesThePollsPausedWhenItsWorkFails) {
  std::atomic<int> passes{0};
  const auto threads = make({counting("a", passes)});
  threads->start();
  // The work runs while the state is paused, and the threads run again once it returns.
  threads->while_paused([&] { EXPECT_EQ(threads->state(), State::paused); });
  EXPECT_EQ(threads->state(), State::running);

  // The work's error reaches the caller and the threads stay paused, so the reports end on the
  // second OFFLINE with no ONLINE after it.
  EXPECT_THROW(threads->while_paused([] { throw utils::OSError(ENOENT, "friends.bin"); }),
               utils::OSError);
  EXPECT_EQ(threads->state(), State::paused);
  EXPECT_EQ(reports(), (std::vector<DeviceStatus>{DeviceStatus::ONLINE, DeviceStatus::OFFLINE,
                                                  DeviceStatus::ONLINE, DeviceStatus::OFFLINE}));
}

TEST_F(UpdateThreadsTest, FailedReportComesAfterTheChange) {
  std::atomic<int> passes{0};
  // Every report throws, so each change of status fails at its report.
  UpdateThreads threads({counting("a", passes)},
                        [](DeviceStatus) { throw utils::RuntimeError("backend refused"); });
  // The start throws from its report, yet the threads were already started and keep polling, as
  // the next two checks show.
  EXPECT_THROW(threads.start(), utils::RuntimeError);
  EXPECT_TRUE(threads.started());
  EXPECT_TRUE(eventually([&] { return passes > 0; }));
}

}  // namespace
}  // namespace velmora::model
