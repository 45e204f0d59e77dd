#include "velmora/model/jobs/parked_stops.hpp"

#include <algorithm>

namespace velmora::model {

void ParkedStops::park(const std::string& job_id, const std::string& sender) {
  std::lock_guard lock(mutex_);
  const auto of_sender = [&](const auto& stop) { return stop.second == sender; };
  if (std::find(parked_.begin(), parked_.end(), std::pair(job_id, sender)) != parked_.end())
    return;
  if (static_cast<std::size_t>(std::count_if(parked_.begin(), parked_.end(), of_sender)) >=
      kMaxPerSender)
    parked_.erase(std::find_if(parked_.begin(), parked_.end(), of_sender));
  else if (parked_.size() >= kMaxParked)
    parked_.pop_front();
  parked_.emplace_back(job_id, sender);
}

bool ParkedStops::take(const std::string& job_id, const std::string& sender) {
  std::lock_guard lock(mutex_);
  const auto found = std::find(parked_.begin(), parked_.end(), std::pair(job_id, sender));
  if (found == parked_.end()) return false;
  parked_.erase(found);
  return true;
}

std::size_t ParkedStops::size() const {
  std::lock_guard lock(mutex_);
  return parked_.size();
}

}  // namespace velmora::model
