/*
 * Bounds the parked-stop list and cuts a stored list to those bounds as it is read, so the list
 * never exceeds kMaxParked or kMaxPerSender.
 */
#include "velmora/model/jobs/parked_stop_list.hpp"

#include <map>
#include <set>

namespace velmora::model {

void keep_within_bounds(ParkedStopList& list) {
  using Stop = std::pair<std::string, std::string>;
  std::set<Stop> kept;
  std::map<std::string, std::size_t> per_sender;
  std::vector<Stop> newest_first;
  // Walking from the newest end keeps the newer copy of a duplicate and lets the oldest stops go
  // first once a bound is hit.
  for (auto stop = list.stops.rbegin();
       stop != list.stops.rend() && newest_first.size() < ParkedStopList::kMaxParked; ++stop) {
    if (kept.contains(*stop) || per_sender[stop->second] >= ParkedStopList::kMaxPerSender)
      continue;
    kept.insert(*stop);
    ++per_sender[stop->second];
    newest_first.push_back(std::move(*stop));
  }
  // Reversed back, so that the list stays oldest first.
  list.stops.assign(std::make_move_iterator(newest_first.rbegin()),
                    std::make_move_iterator(newest_first.rend()));
}

}  // namespace velmora::model

namespace velmora::utils {

model::ParkedStopList StoreCodec<model::ParkedStopList>::read(store_codec::Element value) {
  model::ParkedStopList list{store_codec::read<decltype(list.stops)>(value)};
  model::keep_within_bounds(list);
  return list;
}

}  // namespace velmora::utils
