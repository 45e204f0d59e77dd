#pragma once
// The node's inbox, "velmora-inbox" in its working folder: every package taken from the backend
// is kept here, flushed to disk, before its transfer is acknowledged, and leaves once its handler
// has ended, or it was refused. One record for each package holds where it is on its way (the
// transfer that brought it, whether that was acknowledged, whether it is taken, at work, waiting
// for a retry or for disk room, finished or set aside); the lasting part of the records is kept
// in its record book beside the packages (record_book.hpp). So a transfer offered again is
// recognised by its name and the SHA-256 of its bytes, and acknowledged, never kept twice, for a
// while after its package was finished; a package goes to its handler once in a run, again only
// after a passing failure of its handler, and never once its handler has ended.
//
// Its owner's alone (mode 0700); one node uses it at a time (the temporary folder's lock keeps
// others away). Every member may be called from any thread. Not copyable.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/networking/inbox/kept_package.hpp"
#include "velmora/networking/inbox/record_book.hpp"

namespace velmora::networking {

inline constexpr std::string_view kInboxFolderName = "velmora-inbox";
// The beginning of the name of every package file the inbox keeps; a file of another name in the
// inbox folder is none of its own and is left alone.
inline constexpr std::string_view kPackageFilePrefix = "received-";

// Runs of the node that ended uncleanly (killed, crashed) while a package's handler was at work,
// after which the package is set aside at the next start rather than handed once more.
inline constexpr std::int64_t kMaxHandings = 3;
// Handler runs of one package that may fail for a passing reason (no connection, a time-out, a
// server error, no container engine) before it is set aside; the pause before the next run
// starts at kFirstRetryPause and doubles with each.
inline constexpr std::int64_t kMaxTries = 8;
inline constexpr std::chrono::milliseconds kFirstRetryPause{5000};
// How long, and how many, records of finished transfers stay, so that a transfer the backend
// offers again is recognised (the oldest go first past the count).
inline constexpr std::chrono::seconds kFinishedWindow{24 * 60 * 60};
inline constexpr std::size_t kMaxFinishedRecords = 1000;
// Packages that may wait for disk room to be unpacked, in count and in the bytes they declare,
// in all and from one sender; past these a package is refused.
inline constexpr std::size_t kMaxWaitingForRoom = 64;
inline constexpr std::uint64_t kMaxWaitingBytes = std::uint64_t{256} << 30;
inline constexpr std::size_t kMaxSenderWaitingForRoom = 8;
inline constexpr std::uint64_t kMaxSenderWaitingBytes = std::uint64_t{64} << 30;

// The bounds in force: those above, or smaller ones that tests give.
struct InboxBounds {
  std::int64_t tries = kMaxTries;
  std::chrono::milliseconds first_pause = kFirstRetryPause;
  std::chrono::seconds finished_window = kFinishedWindow;
  std::size_t finished_records = kMaxFinishedRecords;
  std::size_t waiting_for_room = kMaxWaitingForRoom;
  std::uint64_t waiting_bytes = kMaxWaitingBytes;
  std::size_t sender_waiting_for_room = kMaxSenderWaitingForRoom;
  std::uint64_t sender_waiting_bytes = kMaxSenderWaitingBytes;
};

class Inbox {
 public:
  // Takes the folder at path (absolute), made when missing, and its records. Then, as a start
  // finds them: a record whose file is gone is finished; a package whose handler was at work when
  // kMaxHandings runs ended uncleanly is set aside (WARNING naming its subject and sender); a
  // regular file of the inbox's naming without a record (what a run killed before its record was
  // written, or an earlier version, left) is kept as a package not acknowledged, but for a copy of
  // one kept already, which is removed; any other file is left, with a WARNING. RuntimeError when
  // path is no folder of this user; ValueError when the records cannot be read (its text says
  // how to start all the same); OSError.
  explicit Inbox(const std::filesystem::path& path, const InboxBounds& bounds = {});
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  // Bounds smaller than the defaults, which tests give.
  void use_bounds(const InboxBounds& bounds);

  // The receiving side of a transfer.

  // The package that the transfer of this name and digest brought, if its record is kept: the
  // package is kept, set aside, or was finished within the window.
  std::optional<std::filesystem::path> package_of(const std::string& transfer,
                                                  const std::string& digest) const;
  // Keeps download, a file on the inbox's file system whose name begins with kPackageFilePrefix:
  // flushed, moved into the inbox under that name and recorded, in that order. Where it is kept,
  // taken by this process (see take_next); OSError when a step fails (ValueError for a name
  // without that beginning), and then nothing of it stays in the inbox (the download is removed).
  std::filesystem::path keep(const std::filesystem::path& download, const std::string& transfer,
                             const std::string& digest);
  // The backend took the acknowledgement of the package's transfer.
  void acknowledged(const std::filesystem::path& package);
  // A download found the disk short of room: the transfer stays at the backend, and none is
  // taken until free_needed bytes are free on the inbox's file system. A WARNING the first time.
  void transfers_wait_for_room(std::uint64_t free_needed, const std::string& why);
  // Whether transfers may be taken: no download waits for room, or the room has come.
  bool room_for_transfers();

  // The taking side (the node's package receiver).

  // Takes the oldest package kept, not taken, whose pause has passed and whose disk room has
  // come: it is the caller's until it is finished or put back. None when there is none.
  std::optional<std::filesystem::path> take_next();
  // A package taken and not handed to its handler after all: it waits again.
  void put_back(const std::filesystem::path& package);
  enum class RoomWait { waits, never_fits, over_bound };
  // A package taken that the disk lacks the room to unpack now: it needs bytes more on the file
  // system beyond reserve, and came from origin. It waits until that room is free (waits); or,
  // refused, it never could fit, the file system less the reserve and its own file (which stays
  // while it is unpacked) being smaller (never_fits), or the packages waiting for room pass a
  // bound with it (over_bound). One WARNING sums up those that wait
  // whenever one more does.
  RoomWait wait_for_room(const std::filesystem::path& package, std::uint64_t bytes,
                         std::uint64_t reserve, const std::string& origin);
  // The package's handler begins its work now, with the subject and sender its label names; after
  // stopped() nothing is recorded, the stop cutting it off as it begins. OSError when that cannot
  // be recorded: the handler must not run then.
  void at_work(const std::filesystem::path& package, const std::string& subject,
               const std::string& origin);
  // Its handler failed for a passing reason: the package waits a pause growing with each try,
  // then is taken again; whether it does. Past the bound of tries it is set aside (WARNING) and
  // false is answered.
  bool retry_later(const std::filesystem::path& package);
  // The node stops in order: the handlers at work now, and those that begin from now on, are cut
  // off by the stop, which is no death of theirs.
  void stopped();
  // The package was handled (its handler has ended), dropped or refused: its file goes. A failure
  // is logged at WARNING.
  void finished(const std::filesystem::path& package) noexcept;

  // The records, in the order the packages came.
  std::vector<KeptPackage> records() const;

 private:
  using Records = RecordBook::Records;

  // The record of the package at path; mutex_ is held. Null when none is.
  KeptPackage* record_of(Records& records, const std::filesystem::path& package) const;
  // What the start finds: see the constructor.
  void take_up();
  // Records the files that no record names, as the constructor says; mutex_ is held.
  void adopt(Records& records) const;
  // Drops the records no longer needed; mutex_ is held. The names of their files.
  std::vector<std::string> prune(Records& records) const;
  // Sets the record aside with a warning that says why; mutex_ is held.
  void set_aside(KeptPackage& record, const std::string& why) const;
  // Applies change to the package's record, then writes it: the change is undone when the write
  // fails (OSError). False when no record names the package; mutex_ is held.
  template <typename Change>
  bool change_written(const std::filesystem::path& package, Change change);

  const std::filesystem::path path_;
  mutable std::mutex mutex_;  // a change and its write are one step
  InboxBounds bounds_;        // guarded by mutex_
  RecordBook book_;           // guarded by mutex_
  std::uint64_t transfer_room_needed_ = 0;  // guarded by mutex_; zero when no download waits
  bool stopped_ = false;                    // guarded by mutex_
};

}  // namespace velmora::networking
