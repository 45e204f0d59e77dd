#pragma once
// The members of a route's JSON body that its handler takes, each with the conversion its value
// gets: one list a route, written in its row of the route index. Immutable once made.

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string_view>

namespace velmora::daemon {

// The conversions of body values; neither ever fails.
//   text:  a text as it stands; any other value its literal text (1 -> "1", 1.5 -> "1.5",
//          true -> "True", null -> "None", a list or mapping its literal text)
//   truth: false for false, zero, null and an empty text, list or mapping; true otherwise (the
//          texts "false" and "0" too)
enum class Conversion { text, truth };

struct RequiredKey {
  std::string_view key;
  Conversion conversion;
};

// A route's body members, in the order its handler takes them (at most three): {} for a route
// that reads no body, {{"gName", text}, {"desc", text}}.
class BodyMembers {
 public:
  static constexpr std::size_t kMaxMembers = 3;

  constexpr BodyMembers() = default;
  // A list longer than kMaxMembers fails to compile where the route index is a constant.
  constexpr BodyMembers(std::initializer_list<RequiredKey> members) : size_(members.size()) {
    if (members.size() > kMaxMembers) throw std::length_error("a route takes at most 3 members");
    std::copy(members.begin(), members.end(), members_.begin());
  }

  constexpr std::span<const RequiredKey> list() const { return {members_.data(), size_}; }
  constexpr bool empty() const { return size_ == 0; }

 private:
  std::array<RequiredKey, kMaxMembers> members_{};
  std::size_t size_ = 0;
};

}  // namespace velmora::daemon
