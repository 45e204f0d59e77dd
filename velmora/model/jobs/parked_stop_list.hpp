#pragma once
// What the parked stops' store holds: the stops that came for a landing not (yet) on the node,
// as (job id, sender), oldest first. Bounded, since anyone may send them: at most kMaxPerSender
// from one sender and kMaxParked in all, each stop once. A stored list is cut to the bounds as it
// is read, so that a damaged or hostile file cannot make the node hold more.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "velmora/utils/stores/store_codec.hpp"

namespace velmora::model {

struct ParkedStopList {
  static constexpr std::size_t kMaxPerSender = 16;
  static constexpr std::size_t kMaxParked = 256;

  std::vector<std::pair<std::string, std::string>> stops;  // (job id, sender), oldest first
};

// Cuts list to the bounds, the oldest let go first; of a stop listed twice the newer stays.
void keep_within_bounds(ParkedStopList& list);

}  // namespace velmora::model

namespace velmora::utils {

// Stored as the list of [job id, sender] pairs; read back within the bounds.
template <>
struct StoreCodec<model::ParkedStopList> {
  static void write(JsonWriter& out, const model::ParkedStopList& list) {
    store_codec::write(out, list.stops);
  }
  static model::ParkedStopList read(store_codec::Element value);
};

}  // namespace velmora::utils
