#pragma once
// The landings whose containers the node watches, by the engine's container id: the very records
// that the store "landings" holds, or held before it was cleared. A landing stays watched until
// its results went back, or its container has gone; after a failed return it is due again only
// once its pause has passed.
// Never stored. Every member may be called from any thread.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velmora/job/lander.hpp"

namespace velmora::model {

class RunningLanders {
 public:
  using Clock = std::chrono::steady_clock;

  // Watches lander under cntr_id, in place of any landing watched there before; due at once.
  void put(const std::string& cntr_id, std::shared_ptr<job::Lander> lander) {
    std::lock_guard lock(mutex_);
    landers_.insert_or_assign(cntr_id, Watched{std::move(lander), Clock::time_point::min()});
  }

  // The landing watched under cntr_id, or null.
  std::shared_ptr<job::Lander> find(const std::string& cntr_id) const {
    std::lock_guard lock(mutex_);
    const auto found = landers_.find(cntr_id);
    return found == landers_.end() ? nullptr : found->second.lander;
  }

  // The landing watched under cntr_id when its return is due at now, or null.
  std::shared_ptr<job::Lander> due(const std::string& cntr_id, Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const auto found = landers_.find(cntr_id);
    return found == landers_.end() || found->second.due > now ? nullptr : found->second.lander;
  }

  // The return of the landing watched under cntr_id is due no sooner than at.
  void put_off(const std::string& cntr_id, Clock::time_point at) {
    std::lock_guard lock(mutex_);
    if (const auto found = landers_.find(cntr_id); found != landers_.end()) found->second.due = at;
  }

  // The landing watched under cntr_id, which is watched no longer; null when none.
  std::shared_ptr<job::Lander> take(const std::string& cntr_id) {
    std::lock_guard lock(mutex_);
    const auto found = landers_.find(cntr_id);
    if (found == landers_.end()) return nullptr;
    auto lander = std::move(found->second.lander);
    landers_.erase(found);
    return lander;
  }

  // Every landing watched, with its container id.
  std::vector<std::pair<std::string, std::shared_ptr<job::Lander>>> watched() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::shared_ptr<job::Lander>>> all;
    all.reserve(landers_.size());
    for (const auto& [cntr_id, watched] : landers_) all.emplace_back(cntr_id, watched.lander);
    return all;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return landers_.size();
  }

 private:
  struct Watched {
    std::shared_ptr<job::Lander> lander;
    Clock::time_point due;  // its return is tried no sooner
  };

  mutable std::mutex mutex_;
  std::map<std::string, Watched> landers_;  // guarded by mutex_
};

}  // namespace velmora::model
