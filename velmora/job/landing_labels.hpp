#pragma once
// The labels a node puts on the image and the container it makes for each landing: by them the
// node tells its own containers from those of others on an engine it shares, and touches only its
// own, and the engine's user finds the node's images ("docker image ls --filter
// label=velmora.node=<device id>").

#include <string_view>

#include "velmora/utils/value.hpp"

namespace velmora::job {

inline constexpr std::string_view kNodeLabel = "velmora.node";  // the node's device id
inline constexpr std::string_view kJobLabel = "velmora.job";    // the landing's job id

// {kNodeLabel: device_id, kJobLabel: job_id}.
inline utils::Value landing_labels(std::string_view device_id, std::string_view job_id) {
  return {{kNodeLabel, device_id}, {kJobLabel, job_id}};
}

}  // namespace velmora::job
