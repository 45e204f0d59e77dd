#pragma once
// The inbox's records on disk, written so that a change costs the bytes of the records it
// touches, not those of the whole book. "records.json" holds the whole book as of its last
// compaction (a list of records, as earlier versions wrote it); "records.journal" beside it holds
// the changes since, one JSON line each, flushed to disk before the write returns. Its first line
// names the SHA-256 of the snapshot it follows, so a journal left beside a newer snapshot (a crash
// between the two files of a compaction, or a snapshot written by an earlier version) is ignored.
// A torn last line, what a crash in the middle of an append leaves, is ignored too. The journal is
// folded into a fresh snapshot at every start and whenever it outgrows the snapshot.
//
// Not safe for concurrent use: its owner (the inbox) guards it. Not copyable.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/networking/inbox/kept_package.hpp"
#include "velmora/utils/file_descriptor.hpp"

namespace velmora::networking {

inline constexpr std::string_view kRecordsName = "records.json";
inline constexpr std::string_view kJournalName = "records.journal";
// The journal is compacted once it holds more than kJournalGrowth times the snapshot's bytes, or
// kJournalFloor bytes when the snapshot is smaller: compaction costs each change at most about
// 1/kJournalGrowth of its own line.
inline constexpr std::uint64_t kJournalGrowth = 2;
inline constexpr std::uint64_t kJournalFloor = 64 * 1024;

class RecordBook {
 public:
  using Records = std::vector<KeptPackage>;

  // The book kept in folder: the snapshot with the journal's changes over it, in the order the
  // packages came; none when there is no snapshot. Writes nothing. ValueError naming the file
  // when the snapshot or the journal cannot be read back (a hostile or damaged file); OSError.
  static Records read(const std::filesystem::path& folder);

  // Reads the book kept in folder (see read), after removing what interrupted compactions left.
  // Nothing is written until compact() or write().
  explicit RecordBook(const std::filesystem::path& folder);
  RecordBook(const RecordBook&) = delete;
  RecordBook& operator=(const RecordBook&) = delete;

  // The live records. A change to them lasts once it is written.
  Records& records() noexcept { return records_; }
  const Records& records() const noexcept { return records_; }
  // Whether a file of this name in the folder is one of the book's own.
  static bool own_file(std::string_view name);

  // Records a change made to the live records: the lasting members of the records changed, then
  // the removal of the records of the files dropped, as one journal line flushed to disk; or a
  // compaction, when the journal has grown past its bound or an earlier write failed. OSError
  // (ValueError for a record that cannot be stored) when that fails: the change may not last,
  // and the next write compacts.
  void write(const std::vector<KeptPackage>& changed, const std::vector<std::string>& dropped = {});
  // Writes the live records whole as the snapshot and starts an empty journal after it.
  void compact();

 private:
  const std::filesystem::path snapshot_path_;
  const std::filesystem::path journal_path_;
  Records records_;
  utils::FileDescriptor journal_;     // open for appending after the first compaction
  std::uint64_t journal_bytes_ = 0;   // the journal's length
  std::uint64_t snapshot_bytes_ = 0;  // the snapshot's length
  bool compact_next_ = true;          // the journal may lack a change: compact at the next write
};

}  // namespace velmora::networking
