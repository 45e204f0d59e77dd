#pragma once
// Stops that came for a landing not (yet) on the node, kept by job id and sender until the job's
// submission is handled: a stop sent right after its job may overtake it. Kept in their own store,
// so that they outlive a restart, within the bounds of ParkedStopList (the oldest let go first).
// Every member may be called from any thread.

#include <cstddef>
#include <string>

#include "velmora/model/stores.hpp"

namespace velmora::model {

class ParkedStops {
 public:
  // store must outlive the object; it may be reset in place.
  explicit ParkedStops(Store<ParkedStopList>& store) : store_(store) {}

  // Parks a stop of sender for job_id, once, and writes the store. Throws what the write throws.
  void park(const std::string& job_id, const std::string& sender);
  // Whether a stop of sender is parked for job_id.
  bool holds(const std::string& job_id, const std::string& sender) const;
  // Lets the stop of sender for job_id go, writing the store when there was one. Throws what the
  // write throws.
  void drop(const std::string& job_id, const std::string& sender);
  std::size_t size() const;

 private:
  Store<ParkedStopList>& store_;
};

}  // namespace velmora::model
