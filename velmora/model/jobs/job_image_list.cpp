/*
 * Writes a JobImageList as a JSON list of image objects and reads it back, checking each entry's
 * shape before any field is taken from it.
 */
#include "velmora/model/jobs/job_image_list.hpp"

namespace velmora::utils {

void StoreCodec<model::JobImageList>::write(JsonWriter& out, const model::JobImageList& list) {
  out.begin_list();
  for (const model::JobImage& image : list.images)
    out.value({{"id", image.id}, {"tags", image.tags}, {"last_used", image.last_used}});
  out.end_list();
}

model::JobImageList StoreCodec<model::JobImageList>::read(store_codec::Element value) {
  model::JobImageList list;
  for (const store_codec::Element item : store_codec::list(value, "a list of images")) {
    const Value entry = value_of(item);
    // The whole shape is checked first, so the gets below only ever run on a string id, an array
    // and an integer.
    store_codec::expect(entry.is_object() && entry.contains("id") && entry["id"].is_string() &&
                            entry.contains("tags") && entry["tags"].is_array() &&
                            entry.contains("last_used") && entry["last_used"].is_number_integer(),
                        "an image {\"id\", \"tags\", \"last_used\"}", item);
    // Tags start empty and are filled below, where each one must be a string or the read fails on
    // that item.
    model::JobImage image{
        entry["id"].get<std::string>(), {}, entry["last_used"].get<std::int64_t>()};
    for (const Value& tag : entry["tags"]) {
      store_codec::expect(tag.is_string(), "a tag", item);
      image.tags.push_back(tag.get<std::string>());
    }
    // Images keep their stored order, which the budget pass relies on to break ties in last_used.
    list.images.push_back(std::move(image));
  }
  return list;
}

}  // namespace velmora::utils
