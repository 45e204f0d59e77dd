#pragma once
// Stops that came for a landing not (yet) on the node, kept by job id and sender until the job's
// submission is handled: a stop sent right after its job may overtake it. Bounded, since anyone
// may send them: at most kMaxPerSender from one sender and kMaxParked in all, the oldest let go
// first. Never stored. Every member may be called from any thread.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace velmora::model {

class ParkedStops {
 public:
  static constexpr std::size_t kMaxPerSender = 16;
  static constexpr std::size_t kMaxParked = 256;

  void park(const std::string& job_id, const std::string& sender);
  // Whether a stop of sender was parked for job_id; it is parked no longer.
  bool take(const std::string& job_id, const std::string& sender);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> parked_;  // (job id, sender), oldest first
};

}  // namespace velmora::model
