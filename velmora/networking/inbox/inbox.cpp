/*
 * Keeps packages in a private folder, each with a KeptPackage record held by book_, and hands them
 * to handlers. Construction runs take_up, which matches the records against the files on disk,
 * sets aside packages whose handler was cut off too often, prunes finished records and adopts
 * stray package files. A package goes from keep to take_next to at_work and then finished, or back
 * through retry_later, put_back or wait_for_room; each change is written to the book, and
 * change_written and keep undo the in-memory change when that write fails. Every public method
 * here locks mutex_; set_aside, prune, adopt, record_of and change_written lock nothing and are
 * called here with it held.
 */
#include "velmora/networking/inbox/inbox.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

#include "velmora/networking/module_log.hpp"
#include "velmora/utils/disk_space.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/file_descriptor.hpp"
#include "velmora/utils/private_folder.hpp"
#include "velmora/utils/runtime/clock.hpp"
#include "velmora/utils/sha256.hpp"

namespace velmora::networking {
namespace {

namespace fs = std::filesystem;
using State = KeptPackage::State;
using Clock = std::chrono::steady_clock;

// The folder at path, made first when missing.
const fs::path& made_folder(const fs::path& path) {
  // The path is returned so the folder can be made inside the member initializers, before book_ is
  // built from it.
  utils::make_private_folder(path, "the node's inbox");
  return path;
}

// Whether path names a regular file (no link followed).
bool regular_file_at(const fs::path& path) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link to a regular file counts as none.
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Flushes the file at from to disk and moves it to to, never over another file, then flushes the
// folder of to: from then on a crash does not lose it. OSError when a step fails.
void move_flushed(const fs::path& from, const fs::path& to) {
  utils::FileDescriptor file;
  file.open(from, O_RDONLY | O_NOFOLLOW);
  // The content is flushed before the rename, so the name never points at a file whose bytes a
  // crash could lose.
  if (::fsync(file.get()) != 0) throw utils::OSError(errno, from);
  file.close(from);
  // RENAME_NOREPLACE makes the move fail with EEXIST rather than replace a package of the same
  // name.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    throw utils::OSError(errno, to);
  utils::FileDescriptor folder;
  folder.open(to.parent_path(), O_RDONLY | O_DIRECTORY);
  // Flushing the folder makes the rename itself survive a crash.
  if (::fsync(folder.get()) != 0) throw utils::OSError(errno, to.parent_path());
}

// Whether a record names file.
bool named(const std::vector<KeptPackage>& records, const std::string& file) {
  return std::any_of(records.begin(), records.end(),
                     [&](const KeptPackage& record) { return record.file == file; });
}

// The SHA-256 of the file at path.
std::string file_digest(const fs::path& path) {
  utils::FileDescriptor file;
  file.open(path, O_RDONLY | O_NOFOLLOW);
  utils::Sha256 digest;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    // A read cut short by a signal is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw utils::OSError(errno, path);
    if (got == 0) return digest.hex();
    digest.update({buffer, static_cast<std::size_t>(got)});
  }
}

// Removes the file at path, a missing one included; a failure is logged at WARNING.
void remove_file(const fs::path& path) noexcept {
  // A file already gone counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  LOG.warning("Could not remove %s from the inbox: %s", path.string(),
              std::string(std::strerror(errno)));
}

// The bytes the file at path takes on its disk; zero when it cannot be examined.
std::uint64_t file_bytes(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  // st_blocks counts 512-byte units, so this is the room taken on disk, not the length: 3 blocks
  // give 1536 bytes.
  return static_cast<std::uint64_t>(info.st_blocks) * 512;
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(utils::system_clock_seconds()); }

// Bytes in the text a warning shows: whole MiB.
std::string mib_text(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

// A ValueError from building the book or from take_up is rethrown with advice on how to start the
// node over a damaged records or journal file.
Inbox::Inbox(const fs::path& path, const InboxBounds& bounds) try
    : path_(path), bounds_(bounds), book_(made_folder(path_)) {
  take_up();
} catch (const utils::ValueError& damaged) {
  throw utils::ValueError(
      std::string(damaged.what()) + ". To start all the same, move " +
      (path / kRecordsName).string() + " and " + (path / kJournalName).string() +
      " out of the inbox: its packages are then taken up anew, each handed to its handler once "
      "more, a package set aside among them, and a transfer the backend offers again may be "
      "handled twice");
}

void Inbox::use_bounds(const InboxBounds& bounds) {
  std::lock_guard lock(mutex_);
  bounds_ = bounds;
}

void Inbox::take_up() {
  std::lock_guard lock(mutex_);
  Records& records = book_.records();
  // A package set aside and renamed to be handed on again is a package anew (see set_aside).
  std::erase_if(records, [&](const KeptPackage& record) {
    // An aside record whose file is gone is dropped; a file renamed from it is adopted below as a
    // new package.
    return record.state == State::aside && !regular_file_at(path_ / record.file);
  });
  for (KeptPackage& record : records) {
    const fs::path file = path_ / record.file;
    if (record.state == State::finished) {
      remove_file(file);  // its removal may have failed, or been cut short
    } else if (!regular_file_at(file)) {
      // A kept or aside record whose file is gone is marked finished now.
      record.state = State::finished;  // its handler ended, or it was refused, before the record
      record.finished_at = now_seconds();
    } else if (record.state == State::kept && record.handings >= kMaxHandings) {
      set_aside(record, "its handler was at work when the node ended, killed or crashed, " +
                            std::to_string(record.handings) + " times");
    }
  }
  // These changes touch only the records in memory; book_.compact() is the book call that follows
  // them.
  prune(records);
  adopt(records);
  book_.compact();
}

void Inbox::set_aside(KeptPackage& record, const std::string& why) const {
  // Only the record in memory and the log change; the caller writes the record.
  record.state = State::aside;
  LOG.warning("Set aside %s, the '%s' package from %s: %s. It stays in the inbox, never handed "
              "on; to hand it on once more, stop the node and rename it, in its folder, to a new "
              "name beginning with '%s'",
              (path_ / record.file).string(), record.subject, record.origin, why,
              std::string(kPackageFilePrefix));
}

std::vector<std::string> Inbox::prune(Records& records) const {
  // The names dropped are returned so the caller can write their removal to the book.
  std::vector<std::string> dropped;
  const auto drop = [&](const KeptPackage& record) {
    dropped.push_back(record.file);
    return true;
  };
  const std::int64_t now = now_seconds();
  const std::int64_t window = bounds_.finished_window.count();
  std::erase_if(records, [&](const KeptPackage& record) {
    // drop comes last in the chain, so only erased records are listed; with a window of 3600,
    // finished_at 1000 and now 4600, the record goes.
    return record.state == State::finished && record.acknowledged &&
           now - record.finished_at >= window && drop(record);
  });
  std::size_t finished = std::count_if(records.begin(), records.end(), [](const KeptPackage& r) {
    return r.state == State::finished;
  });
  // Past the count, the oldest go first: the records are in the order the packages came.
  std::erase_if(records, [&](const KeptPackage& record) {
    // Beyond the acknowledgement window, at most finished_records finished records stay,
    // acknowledged or not: with a limit of 2 and 5 finished, the first 3 in record order go.
    if (finished <= bounds_.finished_records || record.state != State::finished) return false;
    --finished;
    return drop(record);
  });
  return dropped;
}

void Inbox::adopt(Records& records) const {
  struct Found {
    struct timespec written;
    std::string name;
  };
  std::vector<Found> found;
  std::error_code error;
  // A failed directory read ends the loop and is thrown below with its error value.
  for (fs::directory_iterator entry(path_, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    struct stat info {};
    // The book's own files, entries that cannot be examined and files already recorded are passed
    // over silently.
    if (RecordBook::own_file(name) || ::lstat(entry->path().c_str(), &info) != 0 ||
        named(records, name))
      continue;
    if (!S_ISREG(info.st_mode) || !name.starts_with(kPackageFilePrefix)) {
      LOG.warning("Leaving %s alone: no package of the inbox's (their names begin with '%s')",
                  entry->path().string(), std::string(kPackageFilePrefix));
      continue;
    }
    found.push_back({info.st_mtim, name});
  }
  if (error) throw utils::OSError(error.value(), path_);
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // Modification time to the nanosecond, then the name as a tie-break, so adopted packages keep
    // the order they were written in.
    return std::tie(a.written.tv_sec, a.written.tv_nsec, a.name) <
           std::tie(b.written.tv_sec, b.written.tv_nsec, b.name);
  });

  Records adopted;  // older than every record: before them
  for (const Found& each : found) {
    const fs::path file = path_ / each.name;
    const std::string digest = file_digest(file);
    const auto same = [&](const KeptPackage& record) { return record.digest == digest; };
    // A file whose digest matches one adopted in this pass or any record, in any state, is removed
    // as a copy.
    if (std::any_of(adopted.begin(), adopted.end(), same) ||
        std::any_of(records.begin(), records.end(), same)) {
      LOG.info("Removing %s from the inbox: a copy of a package kept already", file.string());
      remove_file(file);
      continue;
    }
    LOG.info("Taking up %s, kept in the inbox by an earlier run", file.string());
    KeptPackage record;
    record.file = each.name;
    record.digest = digest;
    adopted.push_back(std::move(record));
  }
  // Adopted records go before all others, so take_next, which scans from the front, hands them out
  // first and prune counts them oldest.
  records.insert(records.begin(), std::make_move_iterator(adopted.begin()),
                 std::make_move_iterator(adopted.end()));
}

KeptPackage* Inbox::record_of(Records& records, const fs::path& package) const {
  // The parent is compared as a path, so a package named through another spelling of the folder
  // has no record.
  if (package.parent_path() != path_) return nullptr;
  const std::string name = package.filename().string();
  const auto record = std::find_if(records.begin(), records.end(),
                                   [&](const KeptPackage& each) { return each.file == name; });
  return record == records.end() ? nullptr : &*record;
}

template <typename Change>
bool Inbox::change_written(const fs::path& package, Change change) {
  KeptPackage* const record = record_of(book_.records(), package);
  if (record == nullptr) return false;
  // The copy restores the record when the write fails; an unknown package returns false with
  // nothing written.
  const KeptPackage before = *record;
  change(*record);
  try {
    book_.write({*record});
  } catch (...) {
    *record = before;
    throw;
  }
  return true;
}

std::optional<fs::path> Inbox::package_of(const std::string& transfer,
                                          const std::string& digest) const {
  std::lock_guard lock(mutex_);
  for (const KeptPackage& record : book_.records())
    if (record.came_by(transfer, digest)) return path_ / record.file;
  return std::nullopt;
}

fs::path Inbox::keep(const fs::path& download, const std::string& transfer,
                     const std::string& digest) {
  std::lock_guard lock(mutex_);
  KeptPackage record;
  record.file = download.filename().string();
  record.transfer = transfer;
  record.digest = digest;
  // taken is set so take_next does not hand the package out while the caller holds it.
  record.taken = true;
  const fs::path kept = path_ / record.file;
  try {
    // Each refusal and a failed move remove the download, so it does not stay behind.
    if (!record.file.starts_with(kPackageFilePrefix))
      throw utils::ValueError(download.string() + " has no name of the inbox's packages");
    // A record of the same name refuses the package even when that record is finished and its file
    // gone.
    if (named(book_.records(), record.file))
      throw utils::OSError(EEXIST, kept);
    move_flushed(download, kept);
  } catch (...) {
    remove_file(download);
    throw;
  }
  Records& records = book_.records();
  records.push_back(record);
  try {
    book_.write({record});
  } catch (...) {
    // A failed book write undoes both the record and the moved file.
    records.pop_back();
    remove_file(kept);
    throw;
  }
  return kept;
}

void Inbox::acknowledged(const fs::path& package) {
  std::lock_guard lock(mutex_);
  Records& records = book_.records();
  KeptPackage* const record = record_of(records, package);
  // An unknown or already acknowledged package writes nothing.
  if (record == nullptr || record->acknowledged) return;
  record->acknowledged = true;
  // prune erases from the vector, which may move or destroy the record the pointer names.
  const KeptPackage changed = *record;  // prune may move or drop the record
  book_.write({changed}, prune(records));
}

void Inbox::transfers_wait_for_room(std::uint64_t free_needed, const std::string& why) {
  std::lock_guard lock(mutex_);
  // Only the first wait is warned of; later calls just replace the amount needed.
  if (transfer_room_needed_ == 0)
    LOG.warning("A transfer waits at the backend, unacknowledged, until %s are free on the disk "
                "of %s: %s",
                mib_text(free_needed), path_.string(), why);
  transfer_room_needed_ = free_needed;
}

bool Inbox::room_for_transfers() {
  std::lock_guard lock(mutex_);
  if (transfer_room_needed_ == 0) return true;
  if (utils::free_bytes(path_) < transfer_room_needed_) return false;
  // Once free space covers the amount, the wait ends and later calls return true without looking
  // at the disk.
  transfer_room_needed_ = 0;
  LOG.info("Room has come back on the disk of %s: transfers are taken again", path_.string());
  return true;
}

std::optional<fs::path> Inbox::take_next() {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Clock::now();
  // Free space is looked up at most once a call, and only when a record waits for room.
  std::optional<std::uint64_t> free;  // read once, when a package waits for room
  for (KeptPackage& record : book_.records()) {
    // Passed over: records not kept, handed out already, or still in their pause after a retry.
    if (record.state != State::kept || record.taken || now < record.not_before) continue;
    if (record.room_needed != 0) {
      if (!free) free = utils::free_bytes(path_);
      if (*free < record.room_needed) continue;
      // The wait ends once free space covers it, and the package is handed out at once.
      record.room_needed = 0;
    }
    record.taken = true;
    return path_ / record.file;
  }
  return std::nullopt;
}

void Inbox::put_back(const fs::path& package) {
  std::lock_guard lock(mutex_);
  // An unknown package is ignored.
  if (KeptPackage* const record = record_of(book_.records(), package)) record->taken = false;
}

Inbox::RoomWait Inbox::wait_for_room(const fs::path& package, std::uint64_t bytes,
                                     std::uint64_t reserve, const std::string& origin) {
  std::lock_guard lock(mutex_);
  // Free space never counts the package's own file, which stays until its handler has ended.
  const std::uint64_t most = utils::most_writable_bytes(path_, reserve);
  // The package's own file must fit beside the new bytes: with 10 GiB writable, 9 GiB needed and a
  // 2 GiB file, 1 GiB is left and it never fits.
  if (bytes > most || most - bytes < file_bytes(package)) return RoomWait::never_fits;
  Records& records = book_.records();
  KeptPackage* const waiting = record_of(records, package);
  // An unknown package is reported as over_bound.
  if (waiting == nullptr) return RoomWait::over_bound;
  std::size_t count = 1, sender_count = 1;
  std::uint64_t total = bytes, sender_total = bytes;
  for (const KeptPackage& record : records) {
    if (record.room_needed == 0 || &record == waiting) continue;
    // Others stored bytes plus reserve in room_needed, so the reserve is taken off, floored at
    // zero: 5 GiB with a 1 GiB reserve counts 4 GiB.
    const std::uint64_t its = record.room_needed > reserve ? record.room_needed - reserve : 0;
    ++count;
    total += its;
    if (record.origin == origin) {
      ++sender_count;
      sender_total += its;
    }
  }
  // Past any of the four bounds, the record is left unchanged.
  if (count > bounds_.waiting_for_room || total > bounds_.waiting_bytes ||
      sender_count > bounds_.sender_waiting_for_room ||
      sender_total > bounds_.sender_waiting_bytes)
    return RoomWait::over_bound;
  const bool new_wait = waiting->room_needed == 0;
  // The stored amount includes the reserve, since take_next compares it with free space directly.
  waiting->room_needed = bytes + reserve;
  waiting->origin = origin;
  // Clearing taken lets take_next hand the package out again once its room is free.
  waiting->taken = false;
  if (new_wait)
    LOG.warning("%d packages wait in the inbox for the disk room to unpack them, %s in all; "
                "each is taken again once its room is free",
                count, mib_text(total));
  return RoomWait::waits;
}

void Inbox::at_work(const fs::path& package, const std::string& subject,
                    const std::string& origin) {
  std::lock_guard lock(mutex_);
  // Once stopped, no run is counted.
  if (stopped_) return;  // cut off by the stop as it begins: its run counts for nothing
  const bool known = change_written(package, [&](KeptPackage& record) {
    // The count is written before the handler runs, so a crash during the run leaves it raised for
    // take_up to see.
    ++record.handings;
    record.at_work = true;
    record.subject = subject;
    record.origin = origin;
  });
  // An unknown package throws rather than being handled unrecorded.
  if (!known) throw utils::RuntimeError("no package " + package.string() + " is kept");
}

bool Inbox::retry_later(const fs::path& package) {
  std::lock_guard lock(mutex_);
  bool again = false;
  change_written(package, [&](KeptPackage& record) {
    // A run ending in a retry is not counted as a handing; only runs cut off stay counted.
    if (std::exchange(record.at_work, false)) --record.handings;
    record.taken = false;
    ++record.tries;
    // With a bound of 3 tries, the third failure sets the package aside.
    again = record.tries < bounds_.tries;
    if (!again) {
      set_aside(record, "its handler failed for a passing reason " +
                            std::to_string(record.tries) + " times");
      return;
    }
    // The pause doubles each try, capped at 2^20 first pauses: with a 10 s first pause and 3
    // tries, it is 40 s.
    const int doublings = static_cast<int>(std::min<std::int64_t>(record.tries - 1, 20));
    record.not_before = Clock::now() + bounds_.first_pause * (std::int64_t{1} << doublings);
  });
  // An unknown package also returns false, the change never being run.
  return again;
}

void Inbox::stopped() {
  std::lock_guard lock(mutex_);
  // Set first, so an at_work arriving after the stop is ignored.
  stopped_ = true;
  std::vector<KeptPackage> cut_off;
  for (KeptPackage& record : book_.records())
    if (std::exchange(record.at_work, false)) {
      --record.handings;
      cut_off.push_back(record);
    }
  try {
    if (!cut_off.empty()) book_.write(cut_off);
  } catch (const std::exception& e) {
    // A failed write is only logged, the stop going on.
    LOG.log_error(utils::log::kWarning, e, "Could not record the stop in the inbox");
  }
}

void Inbox::finished(const fs::path& package) noexcept {
  std::lock_guard lock(mutex_);
  // A path outside the folder changes nothing, not even the file.
  if (package.parent_path() != path_) return;  // none of the inbox's
  // The file goes before the record is marked; if removal fails, take_up removes the file of a
  // finished record again.
  remove_file(package);
  try {
    Records& records = book_.records();
    std::vector<KeptPackage> changed;  // a copy: prune may move or drop the record
    if (KeptPackage* const record = record_of(records, package)) {
      if (std::exchange(record->at_work, false)) --record->handings;
      record->state = State::finished;
      record->finished_at = now_seconds();
      record->taken = false;
      record->room_needed = 0;
      changed.push_back(*record);
    }
    const std::vector<std::string> dropped = prune(records);
    // The book is written only when a record changed or one was pruned.
    if (!changed.empty() || !dropped.empty()) book_.write(changed, dropped);
  } catch (const std::exception& e) {
    // A failed write is logged and not thrown, keeping the call noexcept.
    LOG.log_error(utils::log::kWarning, e, "Could not record that %s left the inbox",
                  package.string());
  }
}

std::vector<KeptPackage> Inbox::records() const {
  std::lock_guard lock(mutex_);
  // A copy taken under the lock, so the caller reads it without the mutex.
  return book_.records();
}

}  // namespace velmora::networking
