#include "velmora/networking/inbox/inbox.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <utility>

#include "velmora/networking/module_log.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/file_descriptor.hpp"
#include "velmora/utils/private_folder.hpp"
#include "velmora/utils/sha256.hpp"

namespace velmora::networking {
namespace {

namespace fs = std::filesystem;
using State = KeptPackage::State;

constexpr std::string_view kRecordsName = "records.json";

// The records' file, in the folder at path, made first when missing.
fs::path records_file(const fs::path& path) {
  utils::make_private_folder(path, "the node's inbox");
  return path / kRecordsName;
}

// Whether path names a regular file (no link followed).
bool regular_file_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Flushes the file at from to disk and moves it to to, never over another file, then flushes the
// folder of to: from then on a crash does not lose it. OSError when a step fails.
void move_flushed(const fs::path& from, const fs::path& to) {
  utils::FileDescriptor file;
  file.open(from, O_RDONLY | O_NOFOLLOW);
  if (::fsync(file.get()) != 0) throw utils::OSError(errno, from);
  file.close(from);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    throw utils::OSError(errno, to);
  utils::FileDescriptor folder;
  folder.open(to.parent_path(), O_RDONLY | O_DIRECTORY);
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
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw utils::OSError(errno, path);
    if (got == 0) return digest.hex();
    digest.update({buffer, static_cast<std::size_t>(got)});
  }
}

// Removes the file at path, a missing one included; a failure is logged at WARNING.
void remove_file(const fs::path& path) noexcept {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  LOG.warning("Could not remove %s from the inbox: %s", path.string(),
              std::string(std::strerror(errno)));
}

// A record whose file is gone: finished, and no longer needed once acknowledged.
bool no_longer_needed(const KeptPackage& record) {
  return record.state == State::finished && record.acknowledged;
}

}  // namespace

Inbox::Inbox(fs::path path)
    : path_(std::move(path)), records_(records_file(path_), [] { return Records{}; }) {
  take_up();
}

void Inbox::take_up() {
  std::lock_guard lock(mutex_);
  Records records = records_.snapshot();
  for (KeptPackage& record : records) {
    const fs::path file = path_ / record.file;
    if (record.state == State::finished) {
      remove_file(file);  // its removal may have failed, or been cut short
    } else if (!regular_file_at(file)) {
      record.state = State::finished;  // its handler ended, or it was refused, before the record
    } else if (record.state == State::kept && record.handings >= kMaxHandings) {
      record.state = State::aside;
      LOG.warning("Set aside %s, the '%s' package from %s: its handler was started %d times and "
                  "the node ended each time before it did",
                  file.string(), record.subject, record.origin, record.handings);
    }
  }
  std::erase_if(records, no_longer_needed);
  adopt(records);
  records_.with([&](Records& live) { live = std::move(records); });
  records_.dump();
}

void Inbox::adopt(Records& records) const {
  struct Found {
    struct timespec written;
    std::string name;
  };
  std::vector<Found> found;
  std::error_code error;
  for (fs::directory_iterator entry(path_, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    struct stat info {};
    if (name == kRecordsName || ::lstat(entry->path().c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode) || named(records, name))
      continue;
    found.push_back({info.st_mtim, name});
  }
  if (error) throw utils::OSError(error.value(), path_);
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return std::tie(a.written.tv_sec, a.written.tv_nsec, a.name) <
           std::tie(b.written.tv_sec, b.written.tv_nsec, b.name);
  });

  Records adopted;  // older than every record: before them
  for (const Found& each : found) {
    const fs::path file = path_ / each.name;
    const std::string digest = file_digest(file);
    const auto same = [&](const KeptPackage& record) { return record.digest == digest; };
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
  records.insert(records.begin(), std::make_move_iterator(adopted.begin()),
                 std::make_move_iterator(adopted.end()));
}

KeptPackage* Inbox::record_of(Records& records, const fs::path& package) const {
  if (package.parent_path() != path_) return nullptr;
  const std::string name = package.filename().string();
  const auto record = std::find_if(records.begin(), records.end(),
                                   [&](const KeptPackage& each) { return each.file == name; });
  return record == records.end() ? nullptr : &*record;
}

std::optional<fs::path> Inbox::package_of(const std::string& transfer,
                                          const std::string& digest) const {
  std::lock_guard lock(mutex_);
  return records_.with([&](const Records& records) -> std::optional<fs::path> {
    for (const KeptPackage& record : records)
      if (record.came_by(transfer, digest)) return path_ / record.file;
    return std::nullopt;
  });
}

fs::path Inbox::keep(const fs::path& download, const std::string& transfer,
                     const std::string& digest) {
  std::lock_guard lock(mutex_);
  KeptPackage record;
  record.file = download.filename().string();
  record.transfer = transfer;
  record.digest = digest;
  const fs::path kept = path_ / record.file;
  try {
    if (records_.with([&](const Records& records) { return named(records, record.file); }))
      throw utils::OSError(EEXIST, kept);
    move_flushed(download, kept);
  } catch (...) {
    remove_file(download);
    throw;
  }
  try {
    records_.with([&](Records& records) { records.push_back(record); });
    records_.dump();
  } catch (...) {
    records_.with([&](Records& records) {
      std::erase_if(records, [&](const KeptPackage& each) { return each.file == record.file; });
    });
    remove_file(kept);
    throw;
  }
  taken_.insert(record.file);
  return kept;
}

void Inbox::acknowledged(const fs::path& package) {
  std::lock_guard lock(mutex_);
  const bool changed = records_.with([&](Records& records) {
    KeptPackage* const record = record_of(records, package);
    if (record == nullptr || record->acknowledged) return false;
    record->acknowledged = true;
    std::erase_if(records, no_longer_needed);
    return true;
  });
  if (changed) records_.dump();
}

void Inbox::drained() {
  std::lock_guard lock(mutex_);
  const bool changed = records_.with([&](Records& records) {
    bool any = false;
    for (KeptPackage& record : records) any |= !std::exchange(record.acknowledged, true);
    std::erase_if(records, no_longer_needed);
    return any;
  });
  for (const std::string& file : waiting_for_room_) taken_.erase(file);
  waiting_for_room_.clear();
  if (changed) records_.dump();
}

std::optional<fs::path> Inbox::take_next() {
  std::lock_guard lock(mutex_);
  return records_.with([&](const Records& records) -> std::optional<fs::path> {
    for (const KeptPackage& record : records)
      if (record.state == State::kept && taken_.insert(record.file).second)
        return path_ / record.file;
    return std::nullopt;
  });
}

void Inbox::put_back(const fs::path& package) {
  std::lock_guard lock(mutex_);
  taken_.erase(package.filename().string());
}

bool Inbox::wait_for_room(const fs::path& package) {
  std::lock_guard lock(mutex_);
  const std::string file = package.filename().string();
  waiting_for_room_.insert(file);
  return short_of_room_.insert(file).second;
}

void Inbox::handing(const fs::path& package, const std::string& subject,
                    const std::string& origin) {
  std::lock_guard lock(mutex_);
  std::optional<KeptPackage> before;
  records_.with([&](Records& records) {
    KeptPackage* const record = record_of(records, package);
    if (record == nullptr) return;
    before = *record;
    ++record->handings;
    record->subject = subject;
    record->origin = origin;
  });
  if (!before) throw utils::RuntimeError("no package " + package.string() + " is kept");
  try {
    records_.dump();
  } catch (...) {
    records_.with([&](Records& records) { *record_of(records, package) = *before; });
    throw;
  }
}

void Inbox::finished(const fs::path& package) noexcept {
  std::lock_guard lock(mutex_);
  if (package.parent_path() != path_) return;  // none of the inbox's
  remove_file(package);
  try {
    records_.with([&](Records& records) {
      if (KeptPackage* const record = record_of(records, package))
        record->state = State::finished;
      std::erase_if(records, no_longer_needed);
    });
    records_.dump();
  } catch (const std::exception& e) {
    LOG.log_error(utils::log::kWarning, e, "Could not record that %s left the inbox",
                  package.string());
  }
  const std::string file = package.filename().string();
  taken_.erase(file);
  waiting_for_room_.erase(file);
  short_of_room_.erase(file);
}

std::vector<KeptPackage> Inbox::records() const {
  std::lock_guard lock(mutex_);
  return records_.snapshot();
}

}  // namespace velmora::networking
