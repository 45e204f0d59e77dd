#include "velmora/networking/inbox/record_book.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "velmora/utils/error.hpp"
#include "velmora/utils/sha256.hpp"
#include "velmora/utils/stores/store_codec.hpp"
#include "velmora/utils/stores/store_file.hpp"
#include "velmora/utils/text/json_reader.hpp"
#include "velmora/utils/text/json_writer.hpp"

namespace velmora::networking {
namespace {

namespace fs = std::filesystem;
namespace store_file = utils::store_file;
namespace store_codec = utils::store_codec;
using Records = RecordBook::Records;
using Element = simdjson::dom::element;

// The journal's first line: the SHA-256 of the snapshot it follows.
constexpr std::string_view kOverKey = "over";
// A change's members: the records changed, then the files whose records are dropped.
constexpr std::string_view kPutKey = "put";
constexpr std::string_view kDropKey = "drop";

simdjson::dom::object mapping(Element line) {
  simdjson::dom::object object;
  store_codec::expect(!line.get_object().get(object), "a mapping", line);
  return object;
}

// Calls fn with each item of the list that is object's member key, when there is one.
template <typename Fn>
void for_each_item(simdjson::dom::object object, std::string_view key, Fn fn) {
  Element found;
  if (object[key].get(found)) return;
  for (const Element item : store_codec::list(found, "a list")) fn(item);
}

void put(Records& records, KeptPackage record) {
  const auto same = std::find_if(records.begin(), records.end(),
                                 [&](const KeptPackage& each) { return each.file == record.file; });
  if (same == records.end())
    records.push_back(std::move(record));
  else
    *same = std::move(record);
}

// Applies the lines of journal over records, when its first line names snapshot_digest; what
// follows the last newline is a torn line, and is ignored.
void replay(const std::string& journal, const std::string& snapshot_digest, Records& records) {
  const std::size_t whole = journal.rfind('\n');
  if (whole == std::string::npos) throw utils::ValueError("a journal without its first line");
  utils::JsonReader reader;
  std::string line;
  for (std::size_t at = 0; at <= whole;) {
    const bool first = at == 0;
    const std::size_t end = journal.find('\n', at);
    line.assign(journal, at, end - at);
    at = end + 1;
    const simdjson::dom::object change = mapping(reader.read(line));
    if (first) {
      Element over;
      if (change[kOverKey].get(over)) throw utils::ValueError("a journal without its first line");
      if (store_codec::text(over, "text") != snapshot_digest) return;  // an older snapshot's
      continue;
    }
    for_each_item(change, kPutKey,
                  [&](Element record) { put(records, store_codec::read<KeptPackage>(record)); });
    for_each_item(change, kDropKey, [&](Element file) {
      const std::string_view name = store_codec::text(file, "text");
      std::erase_if(records, [&](const KeptPackage& each) { return each.file == name; });
    });
  }
}

}  // namespace

Records RecordBook::read(const fs::path& folder) {
  const fs::path snapshot = folder / kRecordsName;
  std::optional<std::string> text = store_file::read(snapshot, simdjson::SIMDJSON_PADDING);
  if (!text) return {};
  const std::string digest = utils::sha256_hex(*text);
  Records records;
  try {
    utils::JsonReader reader;
    records = store_codec::read<Records>(reader.read(*text));
  } catch (const std::exception& cause) {
    store_file::throw_unreadable(snapshot, cause);
  }
  const fs::path journal = folder / kJournalName;
  const std::optional<std::string> changes = store_file::read(journal);
  if (!changes) return records;
  try {
    replay(*changes, digest, records);
  } catch (const std::exception& cause) {
    store_file::throw_unreadable(journal, cause);
  }
  return records;
}

RecordBook::RecordBook(const fs::path& folder)
    : snapshot_path_(folder / kRecordsName), journal_path_(folder / kJournalName) {
  store_file::remove_leftovers(snapshot_path_);
  store_file::remove_leftovers(journal_path_);
  records_ = read(folder);
}

bool RecordBook::own_file(std::string_view name) {
  return name == kRecordsName || name == kJournalName;
}

void RecordBook::write(const std::vector<KeptPackage>& changed,
                       const std::vector<std::string>& dropped) {
  if (compact_next_ || journal_bytes_ > std::max(kJournalFloor, kJournalGrowth * snapshot_bytes_))
    return compact();
  std::string line;
  try {
    utils::JsonWriter out([&](std::string_view text) { line.append(text); });
    out.begin_mapping();
    out.key(kPutKey);
    out.begin_list();
    for (const KeptPackage& record : changed) store_codec::write(out, record);
    out.end_list();
    out.key(kDropKey);
    out.begin_list();
    for (const std::string& file : dropped) out.text(file);
    out.end_list();
    out.end_mapping();
    out.flush();
  } catch (const utils::ValueError& cause) {
    store_file::throw_unwritable(journal_path_, cause);
  }
  line += '\n';
  compact_next_ = true;  // until the whole line is on disk: nothing is appended after a torn one
  try {
    utils::write_all(journal_.get(), line, journal_path_);
    if (::fdatasync(journal_.get()) != 0) throw utils::OSError(errno, journal_path_);
  } catch (...) {
    // Takes back what may have landed of the line; the next write compacts all the same.
    [[maybe_unused]] const int ignored =
        ::ftruncate(journal_.get(), static_cast<off_t>(journal_bytes_));
    throw;
  }
  journal_bytes_ += line.size();
  compact_next_ = false;
}

void RecordBook::compact() {
  compact_next_ = true;
  utils::Sha256 digest;
  std::uint64_t snapshot_bytes = 0;
  store_file::Replacement snapshot(snapshot_path_);
  try {
    utils::JsonWriter out([&](std::string_view text) {
      snapshot.append(text);
      digest.update(text);
      snapshot_bytes += text.size();
    });
    store_codec::write(out, records_);
    out.flush();
  } catch (const utils::ValueError& cause) {
    store_file::throw_unwritable(snapshot_path_, cause);
  }
  snapshot.commit();
  // A crash from here until the new journal is in place leaves the old one, which names the
  // snapshot replaced, and is ignored.
  const std::string first_line = "{\"" + std::string(kOverKey) + "\":\"" + digest.hex() + "\"}\n";
  store_file::Replacement journal(journal_path_);
  journal.append(first_line);
  journal.commit();
  journal_.open(journal_path_, O_WRONLY | O_APPEND | O_NOFOLLOW);
  snapshot_bytes_ = snapshot_bytes;
  journal_bytes_ = first_line.size();
  compact_next_ = false;
}

}  // namespace velmora::networking
