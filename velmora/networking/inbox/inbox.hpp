#pragma once
// The node's inbox, "velmora-inbox" in its working folder: every package taken from the backend
// is kept here, flushed to disk, before its transfer is acknowledged, and leaves once its handler
// has ended or it was refused. It knows each package by the transfer that brought it (the
// backend's name and the SHA-256 of its bytes), so that a transfer offered again is recognised
// and acknowledged, never kept twice; and by its state, in "records.json" beside the packages, so
// that a package goes to its handler once in a run, and never again once its handler has ended.
//
// Its owner's alone (mode 0700); one node uses it at a time (the temporary folder's lock keeps
// others away). Every member may be called from any thread. Not copyable.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/networking/inbox/kept_package.hpp"
#include "velmora/utils/stores/pickled_object.hpp"

namespace velmora::networking {

inline constexpr std::string_view kInboxFolderName = "velmora-inbox";

// Handler starts after which a package whose handler never ended (the node died in it each time)
// is set aside at the next start, rather than handed once more.
inline constexpr std::int64_t kMaxHandings = 3;

class Inbox {
 public:
  // Takes the folder at path (absolute), made when missing, and its records. Then, as a start
  // finds them: a record whose file is gone is finished; a package handed kMaxHandings times is set
  // aside (WARNING naming its subject and sender); a regular file without a record (what a run
  // killed before its record was written, or an earlier version, left) is kept as a package not
  // acknowledged, but for a copy of one kept already, which is removed. RuntimeError when path is
  // no folder of this user; ValueError when the records cannot be read; OSError.
  explicit Inbox(std::filesystem::path path);
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

  // The receiving side of a transfer (Network::_recv_file).

  // The package that the transfer of this name and digest brought, if one is kept or was
  // finished without its transfer acknowledged.
  std::optional<std::filesystem::path> package_of(const std::string& transfer,
                                                  const std::string& digest) const;
  // Keeps download, a file on the inbox's file system: flushed, moved into the inbox under a name
  // of the inbox's own and recorded, in that order. Where it is kept, taken by this process (see
  // take_next); OSError when a step fails, and then nothing of it stays in the inbox (the
  // download is removed).
  std::filesystem::path keep(const std::filesystem::path& download, const std::string& transfer,
                             const std::string& digest);
  // The backend took the acknowledgement of the package's transfer.
  void acknowledged(const std::filesystem::path& package);
  // The backend has nothing waiting: it took every acknowledgement it was sent, even those whose
  // answer was lost, so no record is needed any longer to recognise a transfer offered again. The
  // packages waiting for disk room are put back.
  void drained();

  // The taking side (the node's package receiver).

  // Takes the oldest package kept and not taken by this process: it is the caller's until it is
  // finished or put back. None when there is none.
  std::optional<std::filesystem::path> take_next();
  // A package taken and not handed to its handler after all: it waits again.
  void put_back(const std::filesystem::path& package);
  // A package taken that the disk lacks the room to unpack now: it waits until drained(). Whether
  // it had not waited for room before (so that its warning is written once).
  bool wait_for_room(const std::filesystem::path& package);
  // Records that the package's handler starts now, with the subject and sender its label names.
  // OSError when that cannot be recorded: the handler must not start then.
  void handing(const std::filesystem::path& package, const std::string& subject,
               const std::string& origin);
  // The package was handled (its handler has ended), dropped or refused: its file goes. A failure
  // is logged at WARNING.
  void finished(const std::filesystem::path& package) noexcept;

  // The records, in the order the packages came.
  std::vector<KeptPackage> records() const;

 private:
  using Records = std::vector<KeptPackage>;

  // The record of the package at path; mutex_ is held. Null when none is.
  KeptPackage* record_of(Records& records, const std::filesystem::path& package) const;
  // What the start finds: see the constructor.
  void take_up();
  // Records the files that no record names, as the constructor says; mutex_ is held.
  void adopt(Records& records) const;

  const std::filesystem::path path_;
  mutable std::mutex mutex_;  // before the store's own: a change and its write are one step
  utils::PickledObject<Records> records_;
  // Guarded by mutex_: the files taken by this process; those of them waiting for disk room
  // until the next drained(); and those that have waited for room since they came.
  std::set<std::string> taken_;
  std::set<std::string> waiting_for_room_;
  std::set<std::string> short_of_room_;
};

}  // namespace velmora::networking
