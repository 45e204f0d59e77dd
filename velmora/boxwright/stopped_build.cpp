#include "velmora/boxwright/stopped_build.hpp"

#include <chrono>
#include <thread>

#include "velmora/boxwright/engine/engine_error.hpp"

namespace velmora::boxwright {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long the engine may take to remove the container of the step it was running.
constexpr std::chrono::seconds kStepContainerGrace{20};
constexpr std::chrono::milliseconds kLookAgain{250};

// Whether the engine lists image (a short or full id) among its dangling images: untagged, and
// the base of none.
bool dangling(const engine::EngineClient& client, const std::string& image) {
  for (const utils::Value& entry : client.list_images({{"dangling", "true"}}))
    if (entry.value("Id", "").starts_with("sha256:" + image)) return true;
  return false;
}

// Removes image, alone, once no container uses it; whether it went (or was gone).
bool remove_dangling(const engine::EngineClient& client, const std::string& image,
                     Clock::time_point give_up) {
  while (dangling(client, image)) {
    try {
      client.remove_image(image, {.keep_parents = true});
      return true;
    } catch (const engine::NotFoundError&) {
      return true;
    } catch (const engine::EngineError& e) {
      // The step's container, which the engine is removing, holds it for now.
      if (e.status() != 409 || Clock::now() >= give_up) return false;
    }
    std::this_thread::sleep_for(kLookAgain);
  }
  return false;
}

}  // namespace

void remove_stopped_build_images(const engine::EngineClient& client,
                                 const std::vector<std::string>& made) noexcept {
  const Clock::time_point give_up = Clock::now() + kStepContainerGrace;
  try {
    for (auto image = made.rbegin(); image != made.rend(); ++image)
      if (!remove_dangling(client, *image, give_up)) return;
  } catch (...) {
  }
}

}  // namespace velmora::boxwright
