/*
 * Decides from labels whether a container on the engine belongs to a given node and landing.
 */
#include "velmora/job/landing_labels.hpp"

namespace velmora::job {
namespace {

bool carries(const boxwright::Labels& labels, std::string_view name, std::string_view value) {
  const auto found = labels.find(name);
  return found != labels.end() && found->second == value;
}

}  // namespace

bool made_for_landing(const boxwright::Labels& container, const boxwright::Labels& image,
                      std::string_view device_id, std::string_view job_id) {
  // An image carrying the landing's job label passes it on to every container, so that label
  // proves nothing and refuses the match.
  return carries(container, kNodeLabel, device_id) && carries(container, kJobLabel, job_id) &&
         !carries(image, kJobLabel, job_id);
}

}  // namespace velmora::job
