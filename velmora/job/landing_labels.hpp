#pragma once
// The labels a node puts on the containers it makes on the engine for its landings: by them the
// node knows its own containers on an engine it shares and touches only those. Its images carry
// none, so that identical jobs share one image through the engine's build cache and the job's
// folder reaches the engine as it was sent; the node's record of its images (job_images.hpp)
// says which are its own. A container inherits the labels of its image, so a job label that the
// image itself carries (an image of an older version, or a Dockerfile's own LABEL) marks nothing.

#include <string_view>

#include "velmora/boxwright/engine_objects.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::job {

inline constexpr std::string_view kNodeLabel = "velmora.node";  // the node's device id
inline constexpr std::string_view kJobLabel = "velmora.job";    // the landing's job id

// {kNodeLabel: device_id, kJobLabel: job_id}.
inline utils::Value container_labels(std::string_view device_id, std::string_view job_id) {
  return {{kNodeLabel, device_id}, {kJobLabel, job_id}};
}

// Whether a container labelled container was made by the node device_id for the landing job_id,
// its image being labelled image: it carries both labels, and its job label is not its image's.
bool made_for_landing(const boxwright::Labels& container, const boxwright::Labels& image,
                      std::string_view device_id, std::string_view job_id);

}  // namespace velmora::job
