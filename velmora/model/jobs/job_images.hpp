#pragma once
// The job images this node built, kept within a budget of disk. After a landing ends and at start,
// the least recently used of them that no landing uses are removed from the engine until the rest
// fit the budget. An image goes by the removal of the node's own tags on it, so the engine keeps
// one that another tag or a container still holds, and the base images below every job image.
// Every member may be called from any thread; one pass of the budget runs at a time.

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "velmora/model/jobs/job_image_list.hpp"
#include "velmora/model/stores.hpp"

namespace velmora::model {

class JobImages {
 public:
  // Seconds since the epoch.
  using Clock = std::function<std::int64_t()>;
  static std::int64_t seconds_now();

  // store must outlive the object; it may be reset in place. budget_bytes: what the images may
  // hold together, as the engine counts each image's size (its base layers included).
  JobImages(Store<JobImageList>& store, std::uint64_t budget_bytes, Clock now = seconds_now);

  // A landing uses the image id, tagged tag for it: recorded with the tag, its last use now, and
  // the store written. Throws what the write throws.
  void used(const std::string& id, const std::string& tag);

  // One pass of the budget: removes the least recently used images whose tags are none of
  // tags_in_use (the tags of the landings that still use their image) until the rest fit, then
  // the tags of ended landings on the images kept but the newest, and writes the store. An image
  // or tag that has gone from the engine leaves the record; one the engine refuses to remove (a
  // container of it is there) stays recorded, and the pass goes on with the next. A failure to
  // reach the engine or write the store is logged, not thrown.
  void keep_within_budget(const std::set<std::string>& tags_in_use);

  std::uint64_t budget_bytes() const noexcept { return budget_bytes_; }

 private:
  Store<JobImageList>& store_;
  const std::uint64_t budget_bytes_;
  const Clock now_;
  std::mutex pass_mutex_;  // one pass at a time; never taken inside the store's lock
};

}  // namespace velmora::model
