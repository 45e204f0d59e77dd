#pragma once
// What the job images' store holds: the images this node built for its landings, each with the
// tags it gave it (one for each landing built on it: identical jobs share one image) and when a
// landing last used it. Nothing else on the engine is the node's to remove.

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/utils/stores/store_codec.hpp"

namespace velmora::model {

struct JobImage {
  std::string id;                 // "sha256:..."
  std::vector<std::string> tags;  // the node's tags on it, oldest first
  std::int64_t last_used = 0;     // seconds since the epoch

  bool operator==(const JobImage&) const = default;
};

struct JobImageList {
  std::vector<JobImage> images;  // in the order they were first built
};

}  // namespace velmora::model

namespace velmora::utils {

// Stored as a list of {"id", "tags", "last_used"} mappings.
template <>
struct StoreCodec<model::JobImageList> {
  static void write(JsonWriter& out, const model::JobImageList& list);
  static model::JobImageList read(store_codec::Element value);
};

}  // namespace velmora::utils
