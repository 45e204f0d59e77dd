#pragma once
// What a job's container may take of the machine, enforced by the engine from the container's
// creation on. A plain value; any thread may use it.

#include <cstdint>

#include "velmora/utils/value.hpp"

namespace velmora::boxwright {

struct ContainerLimits {
  std::int64_t nano_cpus = 0;     // CPU time, in billionths of a CPU; 0: no limit
  std::int64_t memory_bytes = 0;  // memory, swap included (none beyond it); 0: no limit
  std::int64_t pids = 0;          // processes and threads; 0: no limit
  bool network = true;            // the engine's default network; false: none

  bool operator==(const ContainerLimits&) const = default;
};

// The engine's "HostConfig" members for limits, and "no-new-privileges", which every job container
// gets, added to host_config (a mapping).
void add_container_limits(utils::Value& host_config, const ContainerLimits& limits);

// The limits of a build's containers as the build request takes them ("memory", "memswap"): the
// steps of a Dockerfile are a job's code too.
utils::Value build_container_limits(const ContainerLimits& limits);

}  // namespace velmora::boxwright
