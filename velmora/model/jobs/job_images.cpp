/*
 * Records the engine images that landings use, and in budget passes untags the least recently used
 * ones that no landing needs. used() inserts or updates an image and its tag under the store's
 * lock, then writes the store. keep_within_budget() copies the record, matches it against the
 * engine's image list, removes tags until the summed sizes fit, trims the surplus tags of kept
 * images, and then erases every (id, tag) it let go from the live store. pass_mutex_ lets only one
 * pass run at a time.
 */
#include "velmora/model/jobs/job_images.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "velmora/boxwright/engine/engine_client.hpp"
#include "velmora/boxwright/engine/engine_error.hpp"
#include "velmora/model/module_log.hpp"

namespace velmora::model {
namespace {

namespace log = utils::log;
using boxwright::engine::EngineClient;
using utils::Value;

// An image as the engine lists it.
struct Listed {
  std::uint64_t size = 0;
  std::set<std::string> tags;
};

// The engine's tagged images by id; an entry of another shape is left out.
std::map<std::string, Listed> listed_images(const EngineClient& client) {
  std::map<std::string, Listed> images;
  for (const Value& entry : client.list_images()) {
    if (!entry.is_object() || !entry.contains("Id") || !entry["Id"].is_string()) continue;
    Listed listed;
    // A size that is missing, negative or not an integer stays 0, so that image adds nothing to
    // the total.
    if (const auto size = entry.find("Size");
        size != entry.end() && size->is_number_integer() &&
        (size->is_number_unsigned() || size->get<std::int64_t>() >= 0))
      listed.size = size->get<std::uint64_t>();
    if (const auto tags = entry.find("RepoTags"); tags != entry.end() && tags->is_array())
      for (const Value& tag : *tags)
        if (tag.is_string()) listed.tags.insert(tag.get<std::string>());
    // For a repeated id, emplace keeps the first entry.
    images.emplace(entry["Id"].get<std::string>(), std::move(listed));
  }
  return images;
}

bool any_in(const std::vector<std::string>& tags, const std::set<std::string>& set) {
  return std::any_of(tags.begin(), tags.end(),
                     [&](const std::string& t) { return set.contains(t); });
}

}  // namespace

std::int64_t JobImages::seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

JobImages::JobImages(Store<JobImageList>& store, std::uint64_t budget_bytes, Clock now)
    : store_(store), budget_bytes_(budget_bytes), now_(std::move(now)) {}

void JobImages::used(const std::string& id, const std::string& tag) {
  const std::int64_t now = now_();
  store_.with([&](JobImageList& list) {
    auto found = std::find_if(list.images.begin(), list.images.end(),
                              [&](const JobImage& image) { return image.id == id; });
    if (found == list.images.end())
      found = list.images.insert(list.images.end(), JobImage{id, {}, 0});
    if (std::find(found->tags.begin(), found->tags.end(), tag) == found->tags.end())
      found->tags.push_back(tag);
    // The max keeps last_used from going backwards if the clock steps back.
    found->last_used = std::max(found->last_used, now);
  });
  store_.dump();
}

void JobImages::keep_within_budget(const std::set<std::string>& tags_in_use) {
  std::lock_guard pass(pass_mutex_);
  // The record is read before the engine's list: a tag recorded since is on the engine, and is
  // left to the next pass.
  std::vector<JobImage> images = store_.snapshot().images;
  std::vector<std::pair<std::string, std::string>> let_go;  // (image id, tag) no longer the node's
  try {
    const EngineClient client = EngineClient::from_env();
    const std::map<std::string, Listed> listed = listed_images(client);
    std::map<std::string, std::uint64_t> sizes;
    std::uint64_t total = 0;
    for (JobImage& image : images) {
      const auto found = listed.find(image.id);
      // Tags the engine no longer lists leave the working copy and are queued in let_go, so the
      // store drops them even if a later step throws.
      std::erase_if(image.tags, [&](const std::string& tag) {
        const bool gone = found == listed.end() || !found->second.tags.contains(tag);
        if (gone) let_go.emplace_back(image.id, tag);
        return gone;
      });
      // Only images still on the engine with a tag left count. Two images of 300 and 500 bytes
      // against a 600 budget give a total of 800.
      if (found != listed.end() && !image.tags.empty()) {
        sizes[image.id] = found->second.size;
        total += found->second.size;
      }
    }
    // Removes the tag from the engine; whether it went.
    const auto remove = [&](const JobImage& image, const std::string& tag) {
      try {
        client.remove_image(tag);
      } catch (const boxwright::engine::NotFoundError&) {
      } catch (const std::exception& e) {
        LOG.log_error(log::kInfo, e, "Keeping job image %s, tagged %s", image.id, tag);
        return false;
      }
      let_go.emplace_back(image.id, tag);
      return true;
    };

    // Oldest use first; stable, so ties keep first-built order.
    std::stable_sort(images.begin(), images.end(), [](const JobImage& a, const JobImage& b) {
      return a.last_used < b.last_used;
    });
    for (JobImage& image : images) {
      // With 800 against 600, untagging the 300-byte oldest image leaves 500, and the loop stops.
      if (total <= budget_bytes_) break;
      if (image.tags.empty() || any_in(image.tags, tags_in_use)) continue;
      // all_of stops at the first tag that fails; the tags removed before it are already in
      // let_go, while the image stays counted.
      const bool removed = std::all_of(image.tags.begin(), image.tags.end(),
                                       [&](const std::string& tag) { return remove(image, tag); });
      if (!removed) continue;
      LOG.info(
          "Removed job image %s (%d bytes), unused the longest, to keep the job images "
          "within %d bytes",
          image.id, sizes[image.id], budget_bytes_);
      total -= sizes[image.id];
      // Emptied so that the trimming loop skips it.
      image.tags.clear();
    }
    // An image kept keeps the tags of the landings that use it and the newest one.
    for (const JobImage& image : images)
      for (std::size_t i = 0; i + 1 < image.tags.size(); ++i)
        if (!tags_in_use.contains(image.tags[i])) remove(image, image.tags[i]);
  } catch (const std::exception& e) {
    // What let_go gathered before the failure is still applied to the store below.
    LOG.log_error(log::kWarning, e, "Could not keep the job images within %d bytes", budget_bytes_);
  }
  if (let_go.empty()) return;
  // The store may have changed since the snapshot; erasing by (id, tag) keeps any tag recorded in
  // between.
  store_.with([&](JobImageList& list) {
    for (const auto& [id, tag] : let_go)
      for (JobImage& image : list.images)
        if (image.id == id) std::erase(image.tags, tag);
    // An image left with no tag leaves the record.
    std::erase_if(list.images, [](const JobImage& image) { return image.tags.empty(); });
  });
  try {
    store_.dump();
  } catch (const std::exception& e) {
    LOG.log_error(log::kError, e, "Could not write the record of the job images");
  }
}

}  // namespace velmora::model
