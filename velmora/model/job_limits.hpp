#pragma once
// What the node lets friends' jobs take of this machine: each job container's CPUs, memory,
// processes, network and running time, and how many containers run at once. The velmorad options
// "--job-*" set it; the defaults leave the machine usable. A plain value.

#include <cstdint>
#include <string>

#include "velmora/boxwright/container_limits.hpp"

namespace velmora::model {

// This machine's online CPUs (at least 1) and memory in bytes.
std::int64_t machine_cpus();
std::int64_t machine_memory_bytes();

inline constexpr std::int64_t kNanoCpusPerCpu = 1'000'000'000;

struct JobLimits {
  std::int64_t nano_cpus = default_nano_cpus();        // CPU time, in billionths of a CPU
  std::int64_t memory_bytes = default_memory_bytes();  // swap included: none beyond it
  std::int64_t pids = 4096;                            // processes and threads
  std::int64_t time_seconds = 0;    // wall-clock, from the container's start; 0: no limit
  std::string network = "default";  // "default" (the engine's) or "none"
  std::int64_t slots = 2;           // job containers that run at once; the others wait

  // Half the machine's cores, at least one CPU.
  static std::int64_t default_nano_cpus();
  // A quarter of the machine's memory.
  static std::int64_t default_memory_bytes();

  // What the engine enforces on each job container.
  boxwright::ContainerLimits container() const;

  bool operator==(const JobLimits&) const = default;
};

}  // namespace velmora::model
