/*
 * Asks the engine of the process environment about containers and images and turns its JSON
 * answers into the plain values of engine_objects.hpp. Each public call makes a fresh client
 * through EngineClient::from_env, so nothing is shared between calls. Members the caller cannot do
 * without go through text_member, which throws EngineError. Members that may be missing go through
 * text_or_empty and text_labels, which fall back to empty. container_of serves both an inspect
 * answer and an entry of the container list, so get_container and get_exited_containers share it.
 */
#include "velmora/boxwright/engine_objects.hpp"

#include <climits>
#include <cstdint>

#include "velmora/boxwright/engine/engine_client.hpp"
#include "velmora/boxwright/engine/engine_error.hpp"

namespace velmora::boxwright {
namespace {

using utils::Value;

// The status given to EngineError when the engine did answer but its answer lacks something
// needed; it tells these apart from status 0, which means the engine could not be reached.
constexpr long kAnswerStatus = 200;

// The reference points into answer, so answer must outlive its use; a member that is missing or
// not a string throws, and is never read as empty.
const std::string& text_member(const Value& answer, const char* member) {
  if (answer.is_object()) {
    const auto found = answer.find(member);
    if (found != answer.end() && found->is_string()) return found->get_ref<const std::string&>();
  }
  throw engine::EngineError(
      kAnswerStatus,
      "the Docker engine describes an object without the text \"" + std::string(member) + "\"");
}

// A text member of an entry; empty when it has none.
std::string text_or_empty(const Value& entry, const char* member) {
  // The entry must be an object; each caller checks that before calling.
  const auto found = entry.find(member);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The labels of a list entry, or of an image's configuration, that have a text value.
Labels text_labels(const Value& entry) {
  Labels labels;
  const auto found = entry.find("Labels");
  // A missing "Labels" or a null one gives empty labels; members whose value is not a string are
  // skipped below.
  if (found == entry.end() || !found->is_object()) return labels;
  for (const auto& [name, value] : found->items())
    if (value.is_string()) labels.emplace(name, value.get<std::string>());
  return labels;
}

// The engine writes names with a leading "/".
std::string plain_name(std::string_view name) {
  if (name.starts_with('/')) name.remove_prefix(1);
  return std::string(name);
}

// Of a list entry's names, the container's own: its links' names hold a further "/".
std::string listed_name(const Value& entry) {
  const auto names = entry.find("Names");
  // Only the first name is required to be a string; later names that are not strings are skipped
  // in the loop.
  if (names == entry.end() || !names->is_array() || names->empty() || !(*names)[0].is_string())
    throw engine::EngineError(kAnswerStatus,
                              "the Docker engine lists a container without its names");
  // Example: Names ["/web/db_alias", "/db"]: "web/db_alias" still holds a "/" and is skipped, so
  // the answer is "db".
  for (const Value& name : *names) {
    if (!name.is_string()) continue;
    std::string plain = plain_name(name.get<std::string>());
    if (plain.find('/') == std::string::npos) return plain;
  }
  // Every name held a further "/", so the first name, stripped of its leading "/", is used.
  return plain_name((*names)[0].get<std::string>());
}

}  // namespace

Container get_container(std::string_view id) {
  return container_of(engine::EngineClient::from_env().inspect_container(id));
}

Image get_image(std::string_view id) {
  return {text_member(engine::EngineClient::from_env().inspect_image(id), "Id")};
}

Labels get_image_labels(std::string_view id) {
  const Value image = engine::EngineClient::from_env().inspect_image(id);
  const auto config = image.find("Config");
  // An image without "Config" has no labels rather than being an error.
  return config != image.end() ? text_labels(*config) : Labels();
}

std::optional<ExitState> get_exit_state(std::string_view id) {
  return exit_state_of(engine::EngineClient::from_env().inspect_container(id));
}

std::optional<ExitState> exit_state_of(const Value& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto state = answer.find("State");
  if (state == answer.end() || !state->is_object()) return std::nullopt;
  const std::string status = text_or_empty(*state, "Status");
  // "dead" also counts as ended, so a container the engine could not finish removing still reports
  // its code.
  if (status != "exited" && status != "dead") return std::nullopt;
  const auto exit_code = state->find("ExitCode");
  if (exit_code == state->end() || !exit_code->is_number_integer()) return std::nullopt;
  // The range is checked before get<int> so that a value outside int gives none instead of being
  // narrowed; for example, an unsigned 4294967295 is over INT_MAX, while -1 passes.
  const bool within_int = exit_code->is_number_unsigned()
                              ? exit_code->get<std::uint64_t>() <= INT_MAX
                              : exit_code->get<std::int64_t>() >= INT_MIN &&
                                    exit_code->get<std::int64_t>() <= INT_MAX;
  if (!within_int) return std::nullopt;
  const auto oom_killed = state->find("OOMKilled");
  // A missing or non-boolean "OOMKilled" counts as false.
  return ExitState{exit_code->get<int>(),
                   oom_killed != state->end() && oom_killed->is_boolean() && oom_killed->get<bool>()};
}

std::vector<ListedContainer> list_containers(const Value& filters, bool all) {
  std::vector<ListedContainer> containers;
  for (const Value& entry : engine::EngineClient::from_env().list_containers(filters, all)) {
    if (!entry.is_object()) continue;
    ListedContainer container{text_or_empty(entry, "Id"), text_or_empty(entry, "State"),
                              text_or_empty(entry, "ImageID"), text_labels(entry)};
    // Other missing texts stay empty in the result; only an entry without an id is dropped.
    if (!container.id.empty()) containers.push_back(std::move(container));
  }
  return containers;
}

Container container_of(const Value& answer) {
  std::string id = text_member(answer, "Id");
  // Only inspect answers carry "Name"; if it is present but is not a string, text_member throws
  // rather than falling back to "Names".
  if (answer.contains("Name")) return {std::move(id), plain_name(text_member(answer, "Name"))};
  return {std::move(id), listed_name(answer)};
}

}  // namespace velmora::boxwright
