/*
 * Keeps one node's job record: constant fields set at construction, plus a status history, ending
 * and client binding behind the record's mutex. Every change goes through change(), which drops
 * the two kept texts and counts the change; readers go through read(). get_state and dict_text
 * build their text once and share it until the next change. The calls that send fetch the bound
 * client under the lock and use it after. A record is either made fresh, with an id and a "New"
 * entry, or rebuilt from the mapping get_state wrote.
 */
#include "velmora/job/job.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "velmora/job/job_status.hpp"
#include "velmora/job/stored_state.hpp"
#include "velmora/networking/package/package_label.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/result_json.hpp"
#include "velmora/utils/text/hex.hpp"

namespace velmora::job {
namespace {

using utils::Value;

// Enough for the stored form of a record with a long history, in one piece.
constexpr std::size_t kStoredFormChunk = 1024;

// The history must be a non-empty list, so status() may always read back(); an empty list is
// refused like a missing one.
std::vector<StatusEntry> read_history(simdjson::dom::object state) {
  simdjson::dom::element found;
  simdjson::dom::array entries;
  if (!utils::last_member(state, "status_history", found) || found.get_array().get(entries) ||
      entries.size() == 0)
    throw utils::ValueError("a stored job record's \"status_history\" is no list of entries");
  std::vector<StatusEntry> history;
  history.reserve(entries.size());
  for (const simdjson::dom::element entry : entries) {
    simdjson::dom::array pair;
    std::string_view status, time;
    if (entry.get_array().get(pair) || pair.size() != 2 || pair.at(0).get(status) ||
        pair.at(1).get(time))
      throw utils::ValueError(
          "a stored job record's \"status_history\" holds an entry other than [status, time]");
    history.emplace_back(status, time);
  }
  return history;
}

// The ending a stored record keeps as "exit_code" and "end", both written or neither.
std::optional<Ending> read_ending(simdjson::dom::object state) {
  simdjson::dom::element code, end;
  const bool has_code = utils::last_member(state, "exit_code", code);
  const bool has_end = utils::last_member(state, "end", end);
  // A record stored before its ending was known has neither member, and reads back with no ending.
  if (!has_code && !has_end) return std::nullopt;
  std::int64_t exit_code = 0;
  std::string_view text;
  if (!has_code || !has_end || code.get_int64().get(exit_code) || end.get_string().get(text))
    throw utils::ValueError(
        "a stored job record's \"exit_code\" and \"end\" are no whole number and text");
  try {
    return ending_from(exit_code, text);
  } catch (const utils::ValueError& e) {
    throw utils::ValueError("a stored job record's " + std::string(e.what()));
  }
}

}  // namespace

std::string Job::_make_id() {
  std::array<std::uint8_t, 16> uuid{};
  std::size_t filled = 0;
  while (filled < uuid.size()) {  // the kernel's random source; blocks only before it is seeded
    // getrandom may fill fewer bytes than asked, so the loop carries on from what was filled. An
    // interrupted call is tried again; any other failure throws.
    const ssize_t got = ::getrandom(uuid.data() + filled, uuid.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw utils::RuntimeError("no random bytes for a job id: " + std::string(std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  // Only the four version bits and two variant bits are overwritten, leaving 122 random bits.
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);  // version 4
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  return utils::hex_digits({reinterpret_cast<const char*>(uuid.data()), uuid.size()});
}

Job::Job(std::filesystem::path path, std::string name, std::string owner, std::string receiver,
         std::shared_ptr<networking::Network> network, const std::optional<std::string>& id,
         utils::WallClock clock)
    : path_(std::move(path)),
      name_(std::move(name)),
      owner_(std::move(owner)),
      receiver_(std::move(receiver)),
      id_(id && !id->empty() ? *id : _make_id()),
      clock_(std::move(clock)),
      network_(std::move(network)) {
  // The clock is checked after every member is built, so a fresh id is drawn even for a record
  // that then throws.
  if (!clock_) throw utils::ValueError("a job record needs a clock");
  // Going through set_status makes the first history entry and counts as the record's first
  // change, so history_ is never empty.
  set_status(status::kNew);
}

// Members are built in declaration order, ending first and history last, so a bad ending throws
// before the other fields are read. network_ stays none until bind.
Job::Job(simdjson::dom::object state)
    : ending_(read_ending(state)),
      path_(stored_state::text(state, "path")),
      name_(stored_state::text(state, "name")),
      owner_(stored_state::text(state, "owner")),
      receiver_(stored_state::text(state, "receiver")),
      id_(stored_state::text(state, "id")),
      clock_(utils::system_clock_seconds),
      history_(read_history(state)) {}

std::string Job::status() const {
  return read([&] { return history_.back().first; });
}

void Job::set_status(std::string_view status) {
  set_status_unless(status, [] { return false; });
}

// refused() runs under the same lock as the append, so a check on last_status() and the append
// form one step. The kept texts are dropped even when it refuses.
bool Job::set_status_unless(std::string_view status, const std::function<bool()>& refused) {
  return change([&] {
    if (refused()) return false;
    append_status(status);
    return true;
  });
}

void Job::append_status(std::string_view status) {
  history_.emplace_back(status, networking::package::sent_time_text(clock_()));
}

std::vector<StatusEntry> Job::status_history() const {
  return read([&] { return history_; });
}

std::optional<Ending> Job::ending() const {
  return read([&] { return ending_; });
}

std::shared_ptr<networking::Network> Job::network() const {
  return read([&] { return network_; });
}

// A plain lock rather than change() is used here: the client is in neither the stored form nor
// to_dict, so the kept texts stay valid.
void Job::bind(std::shared_ptr<networking::Network> network) {
  std::lock_guard lock(mutex_);
  network_ = std::move(network);
}

Value Job::to_dict() const {
  Value dict = {{"path", path_.string()}, {"name", name_}, {"owner", owner_},
                {"receiver", receiver_},  {"id", id_}};
  // The constant fields are read without the lock. History and ending are copied in one hold, so
  // "status" and "status_history" agree.
  read([&] {
    dict["status"] = history_.back().first;
    Value& history = dict["status_history"] = Value::array();
    for (const auto& [status, time] : history_) history.push_back(Value::array({status, time}));
    if (ending_) add_ending(dict, *ending_);
  });
  return dict;
}

std::shared_ptr<const std::string> Job::dict_text() const {
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(mutex_);
    if (dict_form_) return dict_form_;
    seen = changes_;
  }
  // Made outside the lock, which to_dict takes; kept only when no change came meanwhile.
  auto text = std::make_shared<const std::string>(utils::answer_json(to_dict()));
  std::lock_guard lock(mutex_);
  // Worked case: seen is 3, and a set_status lands while to_dict runs, making changes_ 4. The new
  // text goes to this caller but is not kept, and the next call builds it again.
  if (changes_ == seen) dict_form_ = text;
  return text;
}

void Job::get_state(utils::JsonWriter& out) const {
  // Written out after the lock is let go: the writer may be writing to the store file.
  const std::shared_ptr<const std::string> state = read([&] {
    // encode_state reads the history and the sides' fields, so it runs inside the lock. The shared
    // pointer then keeps the text alive for the write, even if a change drops it.
    if (!stored_form_) stored_form_ = std::make_shared<const std::string>(encode_state());
    return stored_form_;
  });
  out.json(*state);
}

std::string Job::encode_state() const {
  std::string encoded;
  // Everything the writer emits is appended to encoded; kStoredFormChunk is handed on as its chunk
  // size.
  utils::JsonWriter state([&](std::string_view text) { encoded += text; }, kStoredFormChunk);
  state.begin_mapping();
  for (const auto& [key, text] : {std::pair{"path", &path_.native()}, {"name", &name_},
                                  {"owner", &owner_}, {"receiver", &receiver_}, {"id", &id_}}) {
    state.key(key);
    state.text(*text);
  }
  state.key("status_history");
  state.begin_list();
  for (const auto& [status, time] : history_) {
    state.begin_list();
    state.text(status);
    state.text(time);
    state.end_list();
  }
  state.end_list();
  if (ending_) {  // written once known, so a store of records without it stays as it was
    state.key("exit_code");
    state.value(ending_->exit_code);
    state.key("end");
    state.text(end_text(ending_->end));
  }
  write_own_state(state);
  state.end_mapping();
  // The flush passes on any text the writer still holds before encoded is returned.
  state.flush();
  return encoded;
}

void Job::send_package(const std::string& dest, std::string_view subject,
                       const std::filesystem::path& attachment, const Value& labels) const {
  bound_client()->send_pkg(dest, std::string(subject), attachment, labels);
}

std::filesystem::path Job::temp_folder() const { return bound_client()->temp_folder(); }

std::string Job::own_device_id() const {
  return utils::b2s(bound_client()->local_device()->uuid());
}

std::shared_ptr<networking::Network> Job::bound_client() const {
  // network() copies the pointer under the lock. The client then stays alive through the caller's
  // send even if bind replaces it, and no lock is held across that send.
  std::shared_ptr<networking::Network> client = network();
  if (!client)
    throw utils::RuntimeError("job " + id_ + " is bound to no backend client and cannot send");
  return client;
}

}  // namespace velmora::job
