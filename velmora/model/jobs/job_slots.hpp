#pragma once
// The slots of the landings whose containers run at once, and the landings that wait for one, in
// arrival order. A landing holds its slot from its build until its container has exited, or its
// way has ended without one. Never stored: a waiting landing stays stored as "Received", and the
// take-up puts the stored landings in line again in their order. Every member may be called from
// any thread.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "velmora/job/lander.hpp"

namespace velmora::model {

class JobSlots {
 public:
  using Landers = std::vector<std::shared_ptr<job::Lander>>;

  // slots must be at least 1.
  explicit JobSlots(std::size_t slots) : slots_(slots) {}

  // Takes a slot for the landing when one is free and none waits before it (true); else puts it
  // last in line (false).
  bool take_or_wait(const std::shared_ptr<job::Lander>& lander);
  // A slot for the landing whether one is free or not: its container runs already.
  void hold(const std::string& job_id);
  // Frees the slot of job_id, if it holds one, and answers the landings that may go on now, in
  // line order: each either holds a slot from now on, or has ended while it waited (its way
  // only cleans up).
  Landers release(const std::string& job_id);
  // Takes job_id out of the line, answering it; null when it does not wait.
  std::shared_ptr<job::Lander> leave_line(const std::string& job_id);

  std::size_t held() const;
  std::size_t waiting() const;

 private:
  // The landings at the head of the line that may go on; mutex_ is held.
  Landers admit_waiting();

  const std::size_t slots_;
  mutable std::mutex mutex_;
  std::set<std::string> holders_;                   // guarded: job ids
  std::deque<std::shared_ptr<job::Lander>> line_;  // guarded: in arrival order
};

}  // namespace velmora::model
