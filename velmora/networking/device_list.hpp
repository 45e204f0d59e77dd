#pragma once
// Reading the backend's device list into a device table. read_device_list is a pure function:
// safe from any thread.

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmora/networking/network.hpp"
#include "velmora/utils/text/json_reader.hpp"

namespace velmora::networking {

// The keyed digest (utils::keyed_hash) of the members of a device-list entry that its reading
// depends on.
using EntryDigest = std::uint64_t;

// An entry of a device-list answer that cannot be read, left out of the table: how it is named
// (its "userid" text, cut short; none when that is no text) and why, also cut short. Its position
// in the list names an entry without a "userid" text. digest is its entry digest when it has a
// readable "userid".
struct LeftOutEntry {
  std::optional<std::string> userid;
  std::size_t position = 0;
  std::string reason;
  std::optional<EntryDigest> digest;
};

// A device list as read: the table, and for each device digests of the public key and profile
// texts it was read from. The next reading takes a device whose two texts are unchanged over
// instead of reading them again: a key import and a profile parse cost tens of microseconds a
// device, and the list is read every second. Beside them the entries left out, the first
// kNamedLeftOut of them by name, and how many in all; and the digests of all those with a
// readable "userid" (8 bytes each), which the next reading leaves out unread while their bytes
// stay (a list may hold thousands that are no device, each as costly to refuse as a device is to
// read). Of an answer, the first kMaxEntries entries are read, the rest counted in unread_count:
// the work of a reading and the digests it keeps are bounded whatever the answer's length.
struct DeviceList {
  struct Digests {
    std::size_t public_key = 0;
    std::size_t profile = 0;
    friend bool operator==(const Digests&, const Digests&) = default;
  };
  static constexpr std::size_t kNamedLeftOut = 100;
  static constexpr std::size_t kMaxEntries = 1'000'000;
  DeviceTable table;
  std::map<Bytes, Digests> digests;  // by device id
  std::vector<LeftOutEntry> left_out;  // in list order
  std::size_t left_out_count = 0;
  std::vector<EntryDigest> left_out_digests;  // sorted
  std::size_t unread_count = 0;  // entries past the first max_entries, not read
};

// The memory the device-list poll reads into, kept from one poll to the next: the answer's body
// and the parser's buffers, which for 10,000 devices pass 18 MB and would otherwise be mapped
// afresh, and faulted in page by page, every second. The next answer is received over the last
// one (utils::AnswerOverLast): one identical to it, byte for byte, is not read again (parsing
// 10,000 entries costs a tenth of a second of CPU).
struct DeviceListMemory {
  std::string answer;                         // the last answer received
  bool answer_read = false;                   // answer is the one list_read was read from
  std::weak_ptr<const DeviceList> list_read;  // a table in force is taken as unchanged only then
  utils::JsonReader reader;
};

// The list of the entries of a device-list answer's "users_dict", in list order, a later entry
// replacing an earlier one of the same "userid". Each entry is read for "userid" (s2b text),
// "public_key" (s2b text of DER), "status" ("ONLINE" or "OFFLINE"), "name" (text) and "profile"
// (literal text); of a member given twice, the last counts. An entry that is no mapping, or one
// of whose members is missing, of the wrong type or unreadable, is left out. previous is the list
// read last time, or null: its devices and the entries it left out are taken over where their
// bytes are unchanged. Entries past the first max_entries are not read. TypeError when users is
// no list.
DeviceList read_device_list(simdjson::dom::element users, const DeviceList* previous = nullptr,
                            std::size_t max_entries = DeviceList::kMaxEntries);

// Warns of each entry that list left out and previous, the list read before it (or null), did not,
// of how many more than it names, and of how many it did not read, when a number changed.
void warn_of_left_out(const DeviceList& list, const DeviceList* previous);

}  // namespace velmora::networking
