#include "round_trip_marks.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "velmora/utils/error.hpp"
#include "velmora/utils/text/json_parse.hpp"

namespace velmora::bench {
namespace {

constexpr const char* kTransferPaths[] = {"/transfer/sendfilereq", "/transfer/sendfilecom",
                                          "/transfer/receivefilereq", "/transfer/receivefilecom"};
// FakeHttpsServer keeps this many requests; the bench makes far fewer.
constexpr std::size_t kRequestsKept = 10'000;

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

RoadMarks::RoadMarks(const testing::FakeHttpsServer& backend, std::vector<WatchedFolder> folders)
    : backend_(backend), inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (!inotify_.is_open()) throw utils::OSError(errno, "inotify");
  for (const WatchedFolder& folder : folders) {
    const int watch = ::inotify_add_watch(inotify_.get(), folder.path.c_str(),
                                          IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    if (watch < 0) throw utils::OSError(errno, folder.path);
    folder_names_[watch] = folder.name;
  }
  watcher_ = std::thread([this] { watch(); });
}

RoadMarks::~RoadMarks() {
  stop_ = true;
  watcher_.join();
}

std::vector<Mark> RoadMarks::marks() const {
  std::lock_guard lock(mutex_);
  if (overflowed_) throw utils::RuntimeError("the backend took too many requests to tell new ones");
  return marks_;
}

void RoadMarks::settle() const {
  // A round of the watcher that began after this call has ended once two more have ended.
  const std::uint64_t settled = looks_ + 2;
  while (looks_ < settled) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void RoadMarks::watch() {
  while (!stop_) {
    pollfd names{.fd = inotify_.get(), .events = POLLIN, .revents = 0};
    ::poll(&names, 1, 1);  // a name made, or a millisecond, whichever comes first
    look_at_folders();
    look_at_requests();
    ++looks_;
  }
}

// The request list is copied only when a transfer request came: the counters are cheap to ask.
void RoadMarks::look_at_requests() {
  int calls = 0;
  for (const char* path : kTransferPaths) calls += backend_.calls(path);
  if (calls == transfer_calls_) return;
  const double seen_at = now();
  transfer_calls_ = calls;
  const std::vector<testing::RecordedRequest> requests = backend_.requests();
  std::lock_guard lock(mutex_);
  if (requests.size() >= kRequestsKept) overflowed_ = true;
  for (std::size_t i = requests_seen_; i < requests.size(); ++i) {
    if (!requests[i].path.starts_with("/transfer/")) continue;
    std::string device;
    try {
      device = utils::parse_json(requests[i].body).value("uuid", "");
    } catch (const utils::ValueError&) {
      // not a node's request: no device
    }
    marks_.push_back({seen_at, requests[i].path, std::move(device)});
  }
  requests_seen_ = requests.size();
}

void RoadMarks::look_at_folders() {
  alignas(inotify_event) char events[16384];
  for (;;) {
    const ssize_t got = ::read(inotify_.get(), events, sizeof events);
    if (got <= 0) return;  // none waiting
    const double seen_at = now();
    std::lock_guard lock(mutex_);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0) marks_.push_back({seen_at, event->name, folder_names_.at(event->wd)});
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace velmora::bench
