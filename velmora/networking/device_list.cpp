#include "velmora/networking/device_list.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "velmora/networking/module_log.hpp"
#include "velmora/networking/request_frame.hpp"
#include "velmora/utils/argument_check.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/http/answer_over_last.hpp"
#include "velmora/utils/http/http_status.hpp"
#include "velmora/utils/keyed_hash.hpp"
#include "velmora/utils/text/literal_parser.hpp"
#include "velmora/utils/text/utf8.hpp"

namespace velmora::networking {
namespace {

using Digests = DeviceList::Digests;
using simdjson::dom::element;

using utils::last_member;

std::string type_name_of(element value) { return std::string(utils::type_name(value)); }

// Of a userid and a reason shown in a warning, in characters.
constexpr std::size_t kShownUseridChars = 100;
constexpr std::size_t kShownReasonChars = 200;

// Why an entry cannot be read, as its warning says it: the member and what is wrong with it.
struct UnreadableEntry : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The members of one entry that the table is built from, read in one pass over the entry.
class Entry {
 public:
  enum Member { kUserId, kPublicKey, kStatus, kName, kProfile };

  explicit Entry(simdjson::dom::object entry) {
    for (const auto [name, value] : entry) {
      for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (name == kNames[i]) {
          members_[i] = value;
          found_[i] = true;
        }
      }
    }
  }

  // The member's name in double quotes, as a reason names it.
  static std::string quoted(Member member) {
    return std::string("\"").append(kNames[member]).append("\"");
  }

  // The member's text; UnreadableEntry when it is missing or no text.
  std::string_view text(Member member) const {
    if (!found_[member]) throw UnreadableEntry(quoted(member) + " is missing");
    std::string_view text;
    if (members_[member].get_string().get(text))
      throw UnreadableEntry(quoted(member) + " is a " + type_name_of(members_[member]) +
                            ", not text");
    return text;
  }

  // The member's text made into its value by convert; UnreadableEntry when that fails.
  template <class Convert>
  auto read(Member member, Convert convert) const {
    const std::string_view text = this->text(member);
    try {
      return convert(text);
    } catch (const utils::Error& error) {
      throw UnreadableEntry(quoted(member) + ": " + error.what());
    }
  }

  // The digest of the members read: whether each is there, its type and, of a text, its bytes,
  // written into scratch first. An entry of the same digest reads the same, device or reason.
  EntryDigest digest(std::string& scratch) const {
    scratch.clear();
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (!found_[i]) {
        scratch.push_back('\0');
        continue;
      }
      scratch.append(utils::type_name(members_[i]));
      std::string_view text;
      if (members_[i].get_string().get(text)) {
        scratch.push_back('\0');
        continue;
      }
      scratch.append(std::to_string(text.size())).push_back('\0');
      scratch.append(text);
    }
    return utils::keyed_hash(scratch);
  }

  // The "userid" text, cut short, which names the entry in a warning; none when it is no text.
  std::optional<std::string> shown_userid() const {
    std::string_view text;
    if (!found_[kUserId] || members_[kUserId].get_string().get(text)) return std::nullopt;
    return utils::shortened(text, kShownUseridChars);
  }

 private:
  static constexpr std::array<std::string_view, 5> kNames{"userid", "public_key", "status", "name",
                                                          "profile"};
  std::array<element, kNames.size()> members_{};
  std::array<bool, kNames.size()> found_{};
};

// The device of previous with this id when it was read from texts of the same digests.
const device::Device* unchanged(const DeviceList* previous, const Bytes& id,
                                const Digests& digests) {
  if (!previous) return nullptr;
  const auto known = previous->digests.find(id);
  if (known == previous->digests.end() || !(known->second == digests)) return nullptr;
  const auto device = previous->table.find(id);
  return device == previous->table.end() ? nullptr : &device->second;
}

// Whether answer is a mapping whose "valid" is true and whose "code" counts as zero: a plain
// success, read straight from the document. Any other answer goes the way of every signed
// request, which raises its error or warns.
bool plain_success(element answer) {
  simdjson::dom::object object;
  element valid, code;
  return !answer.get_object().get(object) && last_member(object, "valid", valid) &&
         last_member(object, "code", code) && utils::truth_value(utils::value_of(valid)) &&
         code_counts_as_zero(utils::value_of(code));
}

// One reading of a device list: the list it builds, beside the one read last time (or null).
class Reading {
 public:
  explicit Reading(const DeviceList* previous) : previous_(previous) {}

  // Reads the entry at position of the list, item, into the list, or leaves it out.
  void read_or_leave_out(element item, std::size_t position) {
    simdjson::dom::object object;
    if (item.get_object().get(object)) {
      leave_out(std::nullopt, position, "it is a " + type_name_of(item) + ", not a dict",
                std::nullopt);
      return;
    }
    read_entry(Entry(object), position);
  }

  DeviceList finish(std::size_t unread_count) && {
    list_.unread_count = unread_count;
    auto& digests = list_.left_out_digests;
    std::sort(digests.begin(), digests.end());
    digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
    return std::move(list_);
  }

 private:
  void read_entry(const Entry& entry, std::size_t position) {
    // Taken where the entry may be one left out before, or once it is left out.
    std::optional<EntryDigest> entry_digest;
    bool new_texts = false;  // its key and profile texts are not a device's of the last reading
    try {
      const std::hash<std::string_view> hash;
      Bytes id =
          entry.read(Entry::kUserId, [](std::string_view text) { return utils::s2b(text); });
      const std::string_view public_key = entry.text(Entry::kPublicKey);
      const std::string_view profile = entry.text(Entry::kProfile);
      const Digests digests{hash(public_key), hash(profile)};
      const device::Device* before = unchanged(previous_, id, digests);
      new_texts = !before;
      if (new_texts && previous_ && !previous_->left_out_digests.empty()) {
        entry_digest = entry.digest(scratch_);
        if (left_out_before(*entry_digest, position)) return;
      }

      auto key = before ? before->public_key()
                        : entry.read(Entry::kPublicKey, [](std::string_view text) {
                            return sealcraft::PublicKey::import_key(utils::s2b(text));
                          });
      const auto status = entry.read(Entry::kStatus, device::device_status_from_name);
      std::string name(entry.text(Entry::kName));
      // A new profile text is read once, to refuse one that does not read back; the table keeps
      // the text.
      if (!before) entry.read(Entry::kProfile, utils::parse_literal);
      auto profile_text = before ? before->profile_text()
                                 : std::make_shared<const std::string>(profile);
      list_.digests[id] = digests;
      list_.table.insert_or_assign(id, device::Device(id, std::move(key), status,
                                                      std::move(name), std::move(profile_text)));
    } catch (const UnreadableEntry& error) {
      if (new_texts && !entry_digest) entry_digest = entry.digest(scratch_);
      leave_out(entry.shown_userid(), position, error.what(), entry_digest);
    }
  }

  // Leaves the entry of digest at position out as the last reading did, unread, when it left out
  // an entry of the same bytes; false when it did not, or did without naming it while this one
  // names it (the entry is then read again for its reason).
  bool left_out_before(const EntryDigest& digest, std::size_t position) {
    if (!previous_ || !std::binary_search(previous_->left_out_digests.begin(),
                                          previous_->left_out_digests.end(), digest))
      return false;
    if (list_.left_out.size() >= DeviceList::kNamedLeftOut) {
      leave_out(std::nullopt, position, {}, digest);
      return true;
    }
    const auto named =
        std::find_if(previous_->left_out.begin(), previous_->left_out.end(),
                     [&](const LeftOutEntry& entry) { return entry.digest == digest; });
    if (named == previous_->left_out.end()) return false;
    leave_out(named->userid, position, named->reason, digest);
    return true;
  }

  void leave_out(std::optional<std::string> userid, std::size_t position, std::string_view reason,
                 const std::optional<EntryDigest>& digest) {
    ++list_.left_out_count;
    if (list_.left_out.size() < DeviceList::kNamedLeftOut)
      list_.left_out.push_back(
          {std::move(userid), position, utils::shortened(reason, kShownReasonChars), digest});
    if (digest) list_.left_out_digests.push_back(*digest);
  }

  const DeviceList* const previous_;
  DeviceList list_;
  std::string scratch_;  // an entry's members as digested
};

// Whether list left out entry too: the same userid, or without one the same position, and the
// same reason.
bool left_out_too(const DeviceList* list, const LeftOutEntry& entry) {
  if (!list) return false;
  return std::any_of(list->left_out.begin(), list->left_out.end(), [&](const LeftOutEntry& other) {
    return other.userid == entry.userid && other.reason == entry.reason &&
           (entry.userid || other.position == entry.position);
  });
}

std::size_t unnamed_left_out(const DeviceList* list) {
  return list ? list->left_out_count - list->left_out.size() : 0;
}

}  // namespace

DeviceList read_device_list(element users, const DeviceList* previous,
                            std::size_t max_entries) {
  simdjson::dom::array entries;
  if (users.get_array().get(entries))
    throw utils::TypeError("'users_dict' is a " + type_name_of(users) + ", not a list");
  Reading reading(previous);
  std::size_t position = 0;
  for (const element item : entries) {
    if (position == max_entries) break;
    reading.read_or_leave_out(item, position++);
  }
  return std::move(reading).finish(position == max_entries ? entries.size() - position : 0);
}

void warn_of_left_out(const DeviceList& list, const DeviceList* previous) {
  for (const LeftOutEntry& entry : list.left_out) {
    if (left_out_too(previous, entry)) continue;
    if (entry.userid)
      LOG.warning("Device list entry of userid '%s' left out: %s", *entry.userid, entry.reason);
    else
      LOG.warning("Device list entry users_dict[%d], without a readable userid, left out: %s",
                  entry.position, entry.reason);
  }
  const std::size_t unnamed = unnamed_left_out(&list);
  if (unnamed > 0 && unnamed != unnamed_left_out(previous))
    LOG.warning("%d more device list entries left out, not named one by one", unnamed);
  if (list.unread_count > 0 && list.unread_count != (previous ? previous->unread_count : 0))
    LOG.warning("%d device list entries past the first %d not read", list.unread_count,
                DeviceList::kMaxEntries);
}

void Network::update_devices(const std::optional<std::string>& group_id) {
  const Value request = local_device_->update_info(
      {{"groupid", group_id ? Value(*group_id) : Value(nullptr)}});
  // The memory of the last reading serves this one and goes back whatever happens; a reading
  // that runs beside another makes its own.
  struct Borrowed {
    Network& network;
    std::unique_ptr<DeviceListMemory> memory;
    ~Borrowed() {
      std::lock_guard lock(network.fields_mutex_);
      network.device_list_memory_ = std::move(memory);
    }
  } borrowed{*this, nullptr};
  std::shared_ptr<const DeviceList> previous;
  {
    std::lock_guard lock(fields_mutex_);
    borrowed.memory = std::move(device_list_memory_);
    previous = device_list_;
  }
  if (!borrowed.memory) borrowed.memory = std::make_unique<DeviceListMemory>();
  DeviceListMemory& memory = *borrowed.memory;

  // The same answer as the one the table in force was read from gives the same table: it stays.
  const bool read_in_force = memory.answer_read && memory.list_read.lock() == previous;
  memory.answer_read = false;  // until an answer received over it is read
  utils::AnswerOverLast received(std::move(memory.answer), utils::kMaxAnswerBody,
                                 simdjson::SIMDJSON_PADDING);
  SignedExchange exchange = signed_exchange("list_users", request, received.sink());
  if (received.finish() && read_in_force) {
    memory.answer = std::move(received.body());
    memory.answer_read = true;
    return;
  }
  // A 2xx answer's body came over the last one; any other answer's is the exchange's already.
  if (exchange.response.status / 100 == 2) exchange.response.body = std::move(received.body());
  std::string& body = exchange.response.body;
  const element answer = memory.reader.read(body);
  if (!plain_success(answer)) checked_answer(exchange);  // raises, or warns and goes on
  element users;
  if (!last_member(answer.get_object().value_unsafe(), "users_dict", users))
    throw utils::KeyError(Value("users_dict"));
  auto list = std::make_shared<const DeviceList>(read_device_list(users, previous.get()));
  warn_of_left_out(*list, previous.get());
  memory.answer = std::move(body);
  memory.answer_read = true;
  memory.list_read = list;
  std::lock_guard lock(fields_mutex_);
  device_list_ = std::move(list);
  devices_listed_.store(true);
}

}  // namespace velmora::networking
