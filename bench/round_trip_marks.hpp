#pragma once
// What the round-trip bench sees of the job road from outside the nodes, each stamped when it is
// seen: the backend's transfer requests (a watcher thread looks every millisecond), and the names
// made in folders of the nodes (their temporary folders, the sender's results folder), told by
// the kernel, so that a file that lives for less than a look is seen too. Every member may be
// called from any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/fakes/fake_https_server.hpp"
#include "velmora/utils/file_descriptor.hpp"

namespace velmora::bench {

struct Mark {
  double time;        // seconds since the epoch, as the nodes stamp statuses
  std::string what;   // a request's path ("/transfer/sendfilecom"), or the name that appeared
  std::string where;  // the requesting device's id, or the name given to the folder
};

// A folder to watch for new names, and the name its marks carry.
struct WatchedFolder {
  std::filesystem::path path;
  std::string name;
};

class RoadMarks {
 public:
  // backend and the folders must stay in place while this object lives. The folders must exist:
  // RuntimeError otherwise.
  RoadMarks(const testing::FakeHttpsServer& backend, std::vector<WatchedFolder> folders);
  RoadMarks(const RoadMarks&) = delete;
  RoadMarks& operator=(const RoadMarks&) = delete;
  ~RoadMarks();  // stops the watcher

  // The marks so far, in the order they were seen. RuntimeError once the backend has taken more
  // requests than it keeps, when new ones can no longer be told from old ones.
  std::vector<Mark> marks() const;
  // Returns once the watcher has taken in what happened before the call.
  void settle() const;

 private:
  void watch();
  void look_at_requests();
  void look_at_folders();

  const testing::FakeHttpsServer& backend_;
  utils::FileDescriptor inotify_;            // tells the names made in the folders
  std::map<int, std::string> folder_names_;  // the folders' names by watch descriptor
  int transfer_calls_ = 0;         // the watcher's alone
  std::size_t requests_seen_ = 0;  // the watcher's alone
  mutable std::mutex mutex_;
  std::vector<Mark> marks_;  // guarded by mutex_
  bool overflowed_ = false;  // guarded by mutex_
  std::atomic<std::uint64_t> looks_ = 0;  // the watcher's rounds ended
  std::atomic<bool> stop_ = false;
  std::thread watcher_;  // started once the folders are watched
};

}  // namespace velmora::bench
