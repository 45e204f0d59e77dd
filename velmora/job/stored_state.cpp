/*
 * Reads and writes the fields of a stored job record held as a simdjson document. Every wrong
 * shape becomes a ValueError that names the field and the type expected. member, text and
 * text_or_none require the field and throw when it is absent. flag_or_false and count_or_zero
 * instead read an absent field as false or zero, so records written without those keys still load.
 */
#include "velmora/job/stored_state.hpp"

#include <climits>
#include <cstdint>

#include "velmora/utils/error.hpp"

namespace velmora::job::stored_state {
namespace {

[[noreturn]] void throw_wrong(std::string_view name, std::string_view expected,
                              simdjson::dom::element found) {
  throw utils::ValueError("a stored job record's \"" + std::string(name) + "\" is " +
                          std::string(utils::type_name(found)) + ", not " +
                          std::string(expected));
}

}  // namespace

simdjson::dom::object record(simdjson::dom::element state) {
  simdjson::dom::object mapping;
  // simdjson's get returns a nonzero error code when the element is not an object.
  if (state.get_object().get(mapping))
    throw utils::ValueError("a stored job record is a mapping, not " +
                            std::string(utils::type_name(state)));
  return mapping;
}

simdjson::dom::element member(simdjson::dom::object state, std::string_view name) {
  simdjson::dom::element found;
  if (!utils::last_member(state, name, found))
    throw utils::ValueError("a stored job record lacks \"" + std::string(name) + "\"");
  return found;
}

std::string_view text(simdjson::dom::object state, std::string_view name) {
  const simdjson::dom::element found = member(state, name);
  // The view points into the parsed document, so it is only valid while that document lives.
  std::string_view text;
  if (found.get_string().get(text)) throw_wrong(name, "str", found);
  return text;
}

std::optional<std::string> text_or_none(simdjson::dom::object state, std::string_view name) {
  const simdjson::dom::element found = member(state, name);
  // Null is checked before the string test, so a stored None loads as no value instead of a type
  // error.
  if (found.is_null()) return std::nullopt;
  std::string_view text;
  if (found.get_string().get(text)) throw_wrong(name, "str or None", found);
  return std::string(text);
}

bool flag_or_false(simdjson::dom::object state, std::string_view name) {
  simdjson::dom::element found;
  if (!utils::last_member(state, name, found)) return false;
  bool flag = false;
  if (found.get_bool().get(flag)) throw_wrong(name, "bool", found);
  return flag;
}

int count_or_zero(simdjson::dom::object state, std::string_view name) {
  simdjson::dom::element found;
  if (!utils::last_member(state, name, found)) return 0;
  std::int64_t count = 0;
  // Rejects non-integers, negatives and anything above INT_MAX, so the narrowing cast below cannot
  // overflow; 2147483648 throws, 2147483647 loads.
  if (found.get_int64().get(count) || count < 0 || count > INT_MAX)
    throw_wrong(name, "a count", found);
  return static_cast<int>(count);
}

// The key is always written, with JSON null for no value, which text_or_none reads back as none.
void write_text_or_none(utils::JsonWriter& out, std::string_view name,
                        const std::optional<std::string>& value) {
  out.key(name);
  if (value)
    out.text(*value);
  else
    out.value(nullptr);
}

}  // namespace velmora::job::stored_state
