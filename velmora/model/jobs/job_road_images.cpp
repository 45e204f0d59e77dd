// The job images on the road: each landing's image recorded as it is built and used, and the
// budget kept after a landing ends and at start.
#include <optional>
#include <set>
#include <string>

#include "velmora/boxwright/image_tags.hpp"
#include "velmora/job/job_status.hpp"
#include "velmora/model/jobs/job_handling.hpp"
#include "velmora/model/jobs/job_road.hpp"
#include "velmora/model/module_log.hpp"

namespace velmora::model {
namespace {

// The tag build_image gave the landing's image; none for a job id no tag can hold.
std::optional<std::string> image_tag(const job::Lander& lander) {
  try {
    return boxwright::sanitize_tag(lander.name(), lander.id());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void JobRoad::note_image(const job::Lander& lander) noexcept {
  const std::optional<std::string> img_id = lander.img_id();
  const std::optional<std::string> tag = image_tag(lander);
  if (!img_id || !tag) return;
  try {
    job_images_.used(*img_id, *tag);
  } catch (const std::exception& e) {
    LOG.log_error(utils::log::kError, e, "Could not record image %s of job %s", *img_id,
                  lander.id());
  }
}

void JobRoad::keep_images_within_budget() noexcept {
  if (!engine_answered_) return;
  std::set<std::string> tags_in_use;
  const auto spare = [&](const job::Lander& lander) {
    if (const std::optional<std::string> tag = image_tag(lander)) tags_in_use.insert(*tag);
  };
  try {
    for (const auto& lander : job_records(stores_.landings))
      if (!job::status::has_ended(lander->status())) spare(*lander);
    for (const auto& [cntr_id, lander] : running_landers_.watched()) spare(*lander);
  } catch (const std::exception& e) {
    LOG.log_error(utils::log::kWarning, e, "Could not tell the job images in use");
    return;
  }
  job_images_.keep_within_budget(tags_in_use);
}

}  // namespace velmora::model
