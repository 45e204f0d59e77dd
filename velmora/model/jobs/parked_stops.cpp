/*
 * Keeps each (job id, sender) stop at most once in a shared store. Every change runs inside
 * store_.with, and the store is written only when the list changed.
 */
#include "velmora/model/jobs/parked_stops.hpp"

#include <algorithm>

namespace velmora::model {
namespace {

bool listed(const ParkedStopList& list, const std::string& job_id, const std::string& sender) {
  return std::find(list.stops.begin(), list.stops.end(), std::pair(job_id, sender)) !=
         list.stops.end();
}

}  // namespace

void ParkedStops::park(const std::string& job_id, const std::string& sender) {
  const bool parked = store_.with([&](ParkedStopList& list) {
    if (listed(list, job_id, sender)) return false;
    list.stops.emplace_back(job_id, sender);
    // The new stop is the newest, so it always stays. Only an older stop of the same sender, or
    // the oldest overall, is let go.
    keep_within_bounds(list);
    return true;
  });
  if (parked) store_.dump();
}

bool ParkedStops::holds(const std::string& job_id, const std::string& sender) const {
  return store_.with([&](const ParkedStopList& list) { return listed(list, job_id, sender); });
}

void ParkedStops::drop(const std::string& job_id, const std::string& sender) {
  const bool dropped = store_.with([&](ParkedStopList& list) {
    // Erases every equal pair; only a real removal leads to a write.
    return std::erase(list.stops, std::pair(job_id, sender)) > 0;
  });
  if (dropped) store_.dump();
}

std::size_t ParkedStops::size() const {
  return store_.with([](const ParkedStopList& list) { return list.stops.size(); });
}

}  // namespace velmora::model
