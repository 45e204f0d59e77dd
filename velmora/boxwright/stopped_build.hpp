#pragma once
// What a stopped image build leaves on the engine. The engine ends a build whose request is cut:
// it kills and removes the container of the step under way, but keeps the images of the steps
// done, untagged, the last on top of nothing: a half-built image. Any thread may call this at
// any time.

#include <string>
#include <vector>

#include "velmora/boxwright/engine/engine_client.hpp"

namespace velmora::boxwright {

// Removes made, the images that a stopped build made itself (engine::BuildStopped::made_images,
// oldest first), newest first, each once the engine no longer uses it for the step's container;
// it stops at one that is no longer dangling (tagged, or the base of another build's image) and
// leaves the images the build took from the cache, which other builds share. Gives up, leaving
// the rest, when the engine still uses an image after a few seconds, and on any failure: best
// effort, nothing reported.
void remove_stopped_build_images(const engine::EngineClient& client,
                                 const std::vector<std::string>& made) noexcept;

}  // namespace velmora::boxwright
