/*
 * Poll runs fn_ periodically on its own thread. The thread is driven by flags under mutex_, and
 * changed_ is notified at each change. run waits one interval or until killed, then waits while
 * paused, and then runs a pass with the lock released while running_ is set, so that pause can
 * wait for the pass to end. The next interval is counted from the end of each pass. join waits for
 * finished_ before joining, and the destructor kills and then joins. Failures are logged through
 * run_pass, throttled per message by failures_logged_.
 */
#include "velmora/utils/runtime/poll.hpp"

#include <sstream>
#include <string>

#include "velmora/utils/error.hpp"
#include "velmora/utils/runtime/log.hpp"

namespace velmora::utils {
namespace {

using Clock = std::chrono::steady_clock;

// Far below the clock's range, so that now() + interval never overflows.
Clock::duration checked_interval(double seconds) {
  Poll::check_interval(seconds);
  // Rounding up keeps a tiny positive interval such as 1e-12 s from becoming a zero duration.
  return std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

void Poll::check_interval(double seconds, std::string_view what) {
  // A NaN fails both comparisons, so it is rejected too.
  if (is_valid_interval(seconds)) return;
  std::ostringstream text;
  text << seconds;
  throw ValueError(std::string(what) + " must be a positive number of seconds up to 1e9, got " +
                   text.str());
}

Poll::Poll(std::function<void()> fn, double interval_seconds)
    : fn_(std::move(fn)), interval_(checked_interval(interval_seconds)) {
  // The interval is checked first, in the initialiser list, so a bad interval throws even when fn
  // is empty.
  if (!fn_) throw ValueError("Poll needs a function to call");
}

Poll::~Poll() {
  kill();
  join();
}

void Poll::start() {
  std::lock_guard lock(mutex_);
  // Once killed, the poll can never be started.
  if (started_ || killed_) return;
  thread_ = std::thread(&Poll::run, this);  // run() waits for the lock, so worker_ is set first
  worker_ = thread_.get_id();
  started_ = true;
}

void Poll::pause() {
  std::unique_lock lock(mutex_);
  paused_ = true;
  // From inside a pass, waiting for running_ to drop would wait on itself forever, so only the
  // flag is set.
  if (std::this_thread::get_id() == worker_) return;
  changed_.wait(lock, [&] { return !running_; });
}

void Poll::unpause() {
  std::lock_guard lock(mutex_);
  paused_ = false;
  changed_.notify_all();
}

void Poll::kill() {
  std::lock_guard lock(mutex_);
  killed_ = true;
  changed_.notify_all();
}

void Poll::join() {
  std::unique_lock lock(mutex_);
  // finished_ with a thread no longer joinable means an earlier join already completed.
  if (!started_ || (finished_ && !thread_.joinable())) return;  // none, or joined before
  if (std::this_thread::get_id() == worker_)
    throw RuntimeError("a poll cannot join its own thread");
  changed_.wait(lock, [&] { return finished_; });
  if (thread_.joinable()) thread_.join();  // the thread only returns now; it takes no more locks
  worker_ = {};  // a later thread may be given its id
}

void Poll::run() {
  std::unique_lock lock(mutex_);
  auto next = Clock::now() + interval_;
  for (;;) {
    // Returns true only when killed before next. A timeout falls through to the pause check.
    if (changed_.wait_until(lock, next, [&] { return killed_; })) break;
    changed_.wait(lock, [&] { return killed_ || !paused_; });
    if (killed_) break;
    running_ = true;
    // The lock is released during the pass so that pause, kill and unpause can run meanwhile.
    lock.unlock();
    run_pass();
    lock.lock();
    running_ = false;
    changed_.notify_all();
    // Measured from the end of the pass, so passes never overlap or bunch up.
    next = Clock::now() + interval_;
  }
  finished_ = true;
  changed_.notify_all();
}

void Poll::run_pass() noexcept {
  try {
    fn_();
  } catch (const std::exception& e) {
    if (failures_logged_.admit(e.what(), Clock::now()))
      log::get_logger("velmora.utils").log_error(log::kError, e, "Poll pass failed");
  } catch (...) {
    // Every unknown-type failure shares the key "" and is throttled as a single failure.
    if (failures_logged_.admit("", Clock::now()))
      log::get_logger("velmora.utils").error("Poll pass failed with an exception of unknown type");
  }
}

}  // namespace velmora::utils
