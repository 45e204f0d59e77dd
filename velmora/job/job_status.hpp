#pragma once
// The job status vocabulary: the texts that launches and landings record in their histories, in
// the order of a job's life. A launch also records whatever its landing reports, as it comes.

#include <string_view>

namespace velmora::job::status {

inline constexpr std::string_view kNew = "New";              // every record, when made
inline constexpr std::string_view kSent = "Sent";            // launch: submission sent
inline constexpr std::string_view kReceived = "Received";    // landing: arrived
inline constexpr std::string_view kRejected = "Rejected";    // landing: refused by the node
inline constexpr std::string_view kBuildingImage = "Building Image";
inline constexpr std::string_view kBuildingImageFailed = "Building Image Failed";
inline constexpr std::string_view kBuildingContainer = "Building Container";
inline constexpr std::string_view kBuildingContainerFailed = "Building Container Failed";
inline constexpr std::string_view kRunning = "Running";
inline constexpr std::string_view kStopping = "Stopping";    // launch: stop sent; landing: stopped
inline constexpr std::string_view kStarting = "Starting";    // launch: start sent
inline constexpr std::string_view kStarted = "Started";      // landing: started again
inline constexpr std::string_view kPausing = "Pausing";      // launch: pause sent
inline constexpr std::string_view kPaused = "Paused";        // landing: paused
inline constexpr std::string_view kUnpausing = "Unpausing";  // launch: unpause sent
inline constexpr std::string_view kUnpaused = "Unpaused";    // landing: unpaused
inline constexpr std::string_view kStopped = "Stopped";      // landing: results of a stopped run
inline constexpr std::string_view kComplete = "Complete";    // landing: results of any other run
inline constexpr std::string_view kContainerRemoved = "Container Removed";  // landing: gone

// Whether a job whose last status is last has come to its end: its results went back, its build
// failed, or it was refused or dropped. Nothing follows an end on the landing's side.
constexpr bool has_ended(std::string_view last) {
  for (const std::string_view end : {kComplete, kStopped, kRejected, kBuildingImageFailed,
                                     kBuildingContainerFailed, kContainerRemoved})
    if (last == end) return true;
  return false;
}

// Whether a landing whose last status is last is being built: its image, or its container, which
// is then made and not yet started.
constexpr bool building(std::string_view last) {
  return last == kBuildingImage || last == kBuildingContainer;
}

// Whether a landing whose last status is last has no container running yet: it waits for its
// build, or is being built.
constexpr bool before_container_runs(std::string_view last) {
  return last == kNew || last == kReceived || building(last);
}

}  // namespace velmora::job::status
