/*
 * Turns an inbox record's lasting members into a JSON mapping and back. Writing puts every lasting
 * member under its key, the state as its name from kStateNames. Reading takes the mapping member
 * by member through helpers that throw ValueError on a missing or malformed member, so a record is
 * read whole or not at all. The run-only members (taken, at_work, not_before, room_needed) are
 * neither written nor read: a record read back starts with their defaults.
 */
#include "velmora/networking/inbox/kept_package.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "velmora/utils/error.hpp"

namespace velmora::utils {
namespace {

using networking::KeptPackage;
using store_codec::Element;

// The one table behind both state_named and name_of; a new State needs its entry here, and the
// array's count raised, or it cannot be read back.
constexpr std::array<std::pair<KeptPackage::State, std::string_view>, 3> kStateNames{{
    {KeptPackage::State::kept, "kept"},
    {KeptPackage::State::finished, "finished"},
    {KeptPackage::State::aside, "aside"},
}};

Element member(simdjson::dom::object record, std::string_view name) {
  Element found;
  // simdjson's get answers an error code, so true here means the member is missing.
  if (record[name].get(found)) throw ValueError("a kept package without '" + std::string(name) + "'");
  return found;
}

std::string text_member(simdjson::dom::object record, std::string_view name) {
  return std::string(store_codec::text(member(record, name), "text"));
}

// A count not below zero; zero when it may be missing and is.
std::int64_t count_member(simdjson::dom::object record, std::string_view name, bool may_miss) {
  Element found;
  if (record[name].get(found)) {
    if (may_miss) return 0;
    throw ValueError("a kept package without '" + std::string(name) + "'");
  }
  std::int64_t count = 0;
  // A value that is no integer within int64 (1.5, "3") fails get_int64, and a negative one fails
  // the bound: both are ValueError.
  if (found.get_int64().get(count) || count < 0)
    throw ValueError("a kept package's '" + std::string(name) + "' is no count");
  return count;
}

std::string plain_name(std::string name) {
  // The two-character view lets find_first_of search for the NUL byte too, which a plain "/\0"
  // literal would cut off; with "/", "." and ".." refused, the name stays one entry inside the
  // inbox folder.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    throw ValueError("a kept package's file is no plain name");
  return name;
}

std::string sha256_digits(std::string digest) {
  // Only lowercase digits pass, so "AB..." is refused; came_by compares digests as text, and an
  // uppercase one would never match.
  if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      }))
    throw ValueError("a kept package's digest is no SHA-256");
  return digest;
}

KeptPackage::State state_named(std::string_view name) {
  for (const auto& [state, state_name] : kStateNames)
    if (state_name == name) return state;
  throw ValueError("a kept package in no known state");
}

std::string_view name_of(KeptPackage::State state) {
  for (const auto& [each, name] : kStateNames)
    if (each == state) return name;
  return "kept";
}

}  // namespace

// Each key written here is one that read takes back.
void StoreCodec<KeptPackage>::write(JsonWriter& out, const KeptPackage& record) {
  out.begin_mapping();
  out.key("file");
  out.text(record.file);
  out.key("transfer");
  out.text(record.transfer);
  out.key("digest");
  out.text(record.digest);
  out.key("acknowledged");
  out.value(record.acknowledged);
  out.key("handings");
  out.value(record.handings);
  out.key("tries");
  out.value(record.tries);
  out.key("state");
  out.text(name_of(record.state));
  out.key("finished_at");
  out.value(record.finished_at);
  out.key("subject");
  out.text(record.subject);
  out.key("origin");
  out.text(record.origin);
  out.end_mapping();
}

KeptPackage StoreCodec<KeptPackage>::read(Element value) {
  simdjson::dom::object record;
  store_codec::expect(!value.get_object().get(record), "a mapping", value);
  KeptPackage kept;
  kept.file = plain_name(text_member(record, "file"));
  kept.transfer = text_member(record, "transfer");
  kept.digest = sha256_digits(text_member(record, "digest"));
  if (member(record, "acknowledged").get_bool().get(kept.acknowledged))
    throw ValueError("a kept package's 'acknowledged' is no bool");
  kept.handings = count_member(record, "handings", false);
  kept.tries = count_member(record, "tries", true);
  kept.state = state_named(text_member(record, "state"));
  // A missing finished_at reads as zero, the epoch itself.
  kept.finished_at = count_member(record, "finished_at", true);
  kept.subject = text_member(record, "subject");
  kept.origin = text_member(record, "origin");
  return kept;
}

}  // namespace velmora::utils
