#pragma once
// The wall clock as records and labels read it: seconds since the epoch, with a fraction. A
// record takes its clock as a function, so that a test can give it one of its own. Safe from any
// thread.

#include <functional>

namespace velmora::utils {

// A time source: seconds since the epoch.
using WallClock = std::function<double()>;

// The system clock's reading now.
double system_clock_seconds();

}  // namespace velmora::utils
