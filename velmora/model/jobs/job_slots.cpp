/*
 * Grants up to slots_ slots by job id and queues landers that cannot take one yet, keeping arrival
 * order. release frees a slot and hands back the landers that may now go on, taken from the head
 * of the line. Every public member locks mutex_; admit_waiting relies on its caller holding it.
 */
#include "velmora/model/jobs/job_slots.hpp"

#include <algorithm>

#include "velmora/job/job_status.hpp"

namespace velmora::model {

bool JobSlots::take_or_wait(const std::shared_ptr<job::Lander>& lander) {
  std::lock_guard lock(mutex_);
  // A free slot is not enough while others wait: a newcomer must never overtake the line.
  if (line_.empty() && holders_.size() < slots_) {
    holders_.insert(lander->id());
    return true;
  }
  line_.push_back(lander);
  return false;
}

void JobSlots::hold(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  holders_.insert(job_id);
}

JobSlots::Landers JobSlots::release(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  holders_.erase(job_id);
  return admit_waiting();
}

std::shared_ptr<job::Lander> JobSlots::leave_line(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(line_.begin(), line_.end(),
                                  [&](const auto& lander) { return lander->id() == job_id; });
  if (found == line_.end()) return nullptr;
  std::shared_ptr<job::Lander> lander = std::move(*found);
  line_.erase(found);
  return lander;
}

JobSlots::Landers JobSlots::admit_waiting() {
  Landers admitted;
  while (!line_.empty()) {
    std::shared_ptr<job::Lander> next = line_.front();
    // An ended lander leaves without a slot. With slots_ 2, both held and line [ended A, live B],
    // releasing one frees a slot; A goes unslotted and B takes the slot, so both are returned.
    if (!job::status::has_ended(next->status())) {
      // A live lander at the head blocks everyone behind it until a slot frees.
      if (holders_.size() >= slots_) break;
      holders_.insert(next->id());
    }
    line_.pop_front();
    admitted.push_back(std::move(next));
  }
  return admitted;
}

std::size_t JobSlots::held() const {
  std::lock_guard lock(mutex_);
  return holders_.size();
}

std::size_t JobSlots::waiting() const {
  std::lock_guard lock(mutex_);
  return line_.size();
}

}  // namespace velmora::model
