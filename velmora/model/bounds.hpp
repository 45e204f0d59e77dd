#pragma once
// What a flood of packages can make the node hold at once, and how soon it tries again what failed
// for a passing reason. Past a bound nothing is refused: the work waits, where an exit loses
// nothing.

#include <chrono>
#include <cstddef>

namespace velmora::model {

// Handlers of received packages running or waiting at once. While as many are pending, the
// file-query pass takes no further package: the others wait at the backend, in arrival order.
inline constexpr std::size_t kHandlerThreads = 16;

// Landings built (image, container and start) at once. The others wait, stored as "Received",
// in arrival order; a restart takes them up.
inline constexpr std::size_t kConcurrentBuilds = 2;

// The pause before the results of a landing are tried again, after a return that failed for a
// passing reason: kFirstReturnPause, doubling with each failed try, never longer than
// kLongestReturnPause (the inbox's first pause and its last). The landing stays watched, its
// container kept, until its results went back or failed for good.
inline constexpr std::chrono::milliseconds kFirstReturnPause{5000};
inline constexpr std::chrono::milliseconds kLongestReturnPause = kFirstReturnPause * 64;

}  // namespace velmora::model
