#pragma once
// The entries of the invitations and requests: the status words, the two forms of a key, and the
// readers of each form, for the group protocol and the local API alike.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/model/stores.hpp"

namespace velmora::model {

inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kAccepted = "accepted";
inline constexpr std::string_view kRejected = "rejected";

// The owner's entry about another device: (group name, device id text).
using OwnerKey = std::pair<std::string, std::string>;

// Whether key's entry is "pending"; a missing entry is not.
inline bool is_pending(Store<GroupEntries>& store, const GroupEntryKey& key) {
  return store.with([&](const GroupEntries& entries) {
    const auto found = entries.find(key);
    return found != entries.end() && found->second == kPending;
  });
}

// A member's own entry: the group it is about, and its status.
struct MemberEntry {
  std::string group;
  std::string status;
};

// The owner's entry about another device: its group, the device id text, and its status.
struct OwnerEntry {
  std::string group;
  std::string device;
  std::string status;
};

// The member's entries of store, in the store's order.
inline std::vector<MemberEntry> member_entries(const Store<GroupEntries>& store) {
  return store.with([](const GroupEntries& entries) {
    std::vector<MemberEntry> found;
    for (const auto& [key, status] : entries)
      if (const auto* group = std::get_if<std::string>(&key)) found.push_back({*group, status});
    return found;
  });
}

// The owner's entries of store, in the store's order.
inline std::vector<OwnerEntry> owner_entries(const Store<GroupEntries>& store) {
  return store.with([](const GroupEntries& entries) {
    std::vector<OwnerEntry> found;
    for (const auto& [key, status] : entries)
      if (const auto* about = std::get_if<OwnerKey>(&key))
        found.push_back({about->first, about->second, status});
    return found;
  });
}

// The owner-side keys of group, in the store's order.
inline std::vector<OwnerKey> owner_keys_of(Store<GroupEntries>& store, const std::string& group) {
  std::vector<OwnerKey> keys;
  for (OwnerEntry& entry : owner_entries(store))
    if (entry.group == group) keys.emplace_back(std::move(entry.group), std::move(entry.device));
  return keys;
}

}  // namespace velmora::model
