/*
 * Queries sysconf for the online CPUs and the physical memory, derives the job defaults from them,
 * and turns the limits into what the engine enforces on a container.
 */
#include "velmora/model/job_limits.hpp"

#include <unistd.h>

#include <algorithm>

namespace velmora::model {

std::int64_t machine_cpus() { return std::max<long>(1, ::sysconf(_SC_NPROCESSORS_ONLN)); }

std::int64_t machine_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  // A failed sysconf returns -1, so a count that is not positive gives 0 rather than a negative
  // product.
  return pages > 0 && page_size > 0 ? std::int64_t{pages} * page_size : 0;
}

std::int64_t JobLimits::default_nano_cpus() {
  // Integer halving: 1 CPU gives 0, raised to 1, so 1e9; 8 CPUs give 4e9.
  return std::max<std::int64_t>(1, machine_cpus() / 2) * kNanoCpusPerCpu;
}

std::int64_t JobLimits::default_memory_bytes() { return machine_memory_bytes() / 4; }

boxwright::ContainerLimits JobLimits::container() const {
  return {.nano_cpus = nano_cpus,
          .memory_bytes = memory_bytes,
          .pids = pids,
          .network = network != "none"};
}

}  // namespace velmora::model
