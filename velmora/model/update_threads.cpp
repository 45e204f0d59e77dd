/*
 * Drives the polls built from the tasks as one unit, each operation under control_mutex_ and
 * followed by a status report. A kill or an end leaves the polls joined with killed_ set, and the
 * next start() replaces them with fresh polls from tasks_. state_ is stored after each change, so
 * state() reads it without the lock.
 */
#include "velmora/model/update_threads.hpp"

#include "velmora/model/module_log.hpp"

namespace velmora::model {

using device::DeviceStatus;

UpdateThreads::UpdateThreads(std::vector<Task> tasks, StatusReport report)
    : report_(std::move(report)), tasks_(std::move(tasks)) {
  LOG.info("creating threads");
  for (const Task& task : tasks_) names_.push_back(task.name);
  make_polls();
}

UpdateThreads::~UpdateThreads() {
  // Every poll is told to stop before any is joined, so they wind down together instead of one at
  // a time.
  for (const auto& poll : polls_) poll->kill();
  for (const auto& poll : polls_) poll->join();
}

void UpdateThreads::start() {
  std::lock_guard lock(control_mutex_);
  LOG.info("starting threads");
  // Started and not killed means running or paused, so there is nothing to start.
  if (started_.load() && !killed_) {
    LOG.warning("Redundant thread start");
    return;
  }
  if (killed_) {  // a killed poll never runs again: new ones take its place
    make_polls();
    killed_ = false;
    paused_ = false;
  }
  for (const auto& poll : polls_) poll->start();
  started_.store(true);
  // This gives running, or paused when pause() came before the first start, because paused_ stays
  // true.
  state_.store(current_state());
  report_(DeviceStatus::ONLINE);
}

void UpdateThreads::pause() {
  std::lock_guard lock(control_mutex_);
  pause_locked();
}

void UpdateThreads::unpause() {
  std::lock_guard lock(control_mutex_);
  unpause_locked();
}

void UpdateThreads::kill() {
  std::lock_guard lock(control_mutex_);
  LOG.info("killing threads");
  end_locked();
  report_(DeviceStatus::OFFLINE);
}

void UpdateThreads::end() {
  std::lock_guard lock(control_mutex_);
  end_locked();
}

void UpdateThreads::while_paused(const std::function<void()>& fn) {
  std::lock_guard lock(control_mutex_);
  pause_locked();
  // When fn throws, unpause_locked is skipped and the lock is released, so the polls stay paused.
  fn();
  unpause_locked();
}

void UpdateThreads::pause_locked() {
  LOG.info("pausing threads");
  for (const auto& poll : polls_) poll->pause();
  paused_ = true;
  state_.store(current_state());
  report_(DeviceStatus::OFFLINE);
}

void UpdateThreads::unpause_locked() {
  LOG.info("unpausing threads");
  for (const auto& poll : polls_) poll->unpause();
  paused_ = false;
  state_.store(current_state());
  report_(DeviceStatus::ONLINE);
}

void UpdateThreads::end_locked() {
  for (const auto& poll : polls_) poll->kill();
  killed_ = true;
  // state_ reads killed while the joins below still wait for passes under way.
  state_.store(State::killed);
  for (const auto& poll : polls_) poll->join();
}

void UpdateThreads::make_polls() {
  polls_.clear();
  for (const Task& task : tasks_)
    polls_.push_back(std::make_unique<utils::Poll>(task.pass, task.interval_seconds));
}

UpdateThreads::State UpdateThreads::current_state() const {
  if (killed_) return State::killed;
  if (paused_) return State::paused;
  return started_.load() ? State::running : State::made;
}

}  // namespace velmora::model
