#pragma once
// The engine's containers and images as the adapter's functions take and answer them. The node
// keeps only their ids and looks them up afresh when it needs them, so a value may name a
// container or image that has gone since. Plain values; any thread may use them.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/utils/value.hpp"

namespace velmora::boxwright {

struct Container {
  std::string id;    // the engine's full id
  std::string name;  // the engine's name for it, without the leading "/"
};

struct Image {
  std::string id;  // "sha256:..."
};

// How a container that has exited ended, as the engine tells it.
struct ExitState {
  int exit_code = 0;        // the exit status of its main process
  bool oom_killed = false;  // the engine killed a process of it for lack of memory

  bool operator==(const ExitState&) const = default;
};

// Labels of a container or image: those with a text value.
using Labels = std::map<std::string, std::string, std::less<>>;

// A container as the engine's list shows it; a text the engine's entry lacks is empty.
struct ListedContainer {
  std::string id;        // the engine's full id
  std::string state;     // "created", "running", "paused", "restarting", "exited", "dead", ...
  std::string image_id;  // "sha256:..."
  Labels labels;

  // Made and never started.
  bool created() const { return state == "created"; }
  // Started: it runs, ran, or waits paused.
  bool started() const {
    return state == "running" || state == "paused" || state == "restarting" || state == "exited";
  }
};

// The container or image of that id or name on the engine of the process environment, as it is
// now. Throws engine::NotFoundError when the engine has none, EngineError when it cannot be asked.
Container get_container(std::string_view id);
Image get_image(std::string_view id);
// The labels of the image of that id or name, which its containers inherit; errors as get_image.
Labels get_image_labels(std::string_view id);

// The exit state of the container of that id or name (exit_state_of its inspect answer); errors
// as get_container.
std::optional<ExitState> get_exit_state(std::string_view id);
// The exit state that a container's inspect answer tells: its "State"'s "ExitCode" and
// "OOMKilled" (false when absent). None while the container has not exited ("Status" other than
// "exited" or "dead"), and for an answer without a whole "ExitCode" within int.
std::optional<ExitState> exit_state_of(const utils::Value& answer);

// The containers of the engine of the process environment that match filters, as
// EngineClient::list_containers takes them, in the engine's order; an entry without an id is
// left out. EngineError when the engine cannot be asked or answers no list.
std::vector<ListedContainer> list_containers(const utils::Value& filters = utils::Value::object(),
                                             bool all = false);

// The container that an engine answer describes: an inspect answer ("Id", "Name") or an entry of
// the container list ("Id", "Names"). Throws EngineError for an answer without them.
Container container_of(const utils::Value& answer);

}  // namespace velmora::boxwright
