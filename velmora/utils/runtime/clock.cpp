/*
 * Converts system_clock's time since its epoch to seconds as a double, keeping the fraction.
 */
#include "velmora/utils/runtime/clock.hpp"

#include <chrono>

namespace velmora::utils {

double system_clock_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace velmora::utils
