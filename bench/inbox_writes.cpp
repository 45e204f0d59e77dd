// The disk writes one small package costs the inbox, with a book of finished
// records kept beside it: for each of 100 and 1,000 records kept (or the counts
// given), packages of 248 bytes go through the inbox one after another, refused
// (kept, acknowledged, finished) and handled (kept, acknowledged, taken, at
// work, finished). Prints, per package, the bytes this process handed to
// write() (wchar) and those that reached the disk (write_bytes: whole pages,
// the package's own file included), as the mean over the run (the book's
// compactions spread over it) and the most one package cost.
//   inbox_writes [packages] [records...]   (default 600 packages; 100 and 1000
//   records)
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/files/finished_records.hpp"
#include "testing/files/scoped_folder.hpp"
#include "velmora/networking/inbox/inbox.hpp"
#include "velmora/utils/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora;

struct Io {
  std::uint64_t wchar = 0;
  std::uint64_t write_bytes = 0;
};

Io io_now() {
  std::ifstream in("/proc/self/io");
  Io io;
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "wchar:") io.wchar = value;
    if (key == "write_bytes:") io.write_bytes = value;
  }
  return io;
}

struct Figures {
  double mean_wchar = 0, mean_disk = 0;
  std::uint64_t most_wchar = 0, most_disk = 0;
};

Figures run(std::size_t records, std::size_t packages, bool handled) {
  const testing::ScopedFolder folder("velmora-inbox-writes-");
  const fs::path path = folder.path() / "inbox";
  fs::create_directories(path);
  std::ofstream(path / "records.json") << testing::finished_records_json(records);
  networking::Inbox inbox(path, {.finished_records = records});  // the book stays that large
  ::sync();
  Figures figures;
  std::uint64_t wchar = 0, disk = 0;
  const std::string bytes(248, 'p');
  for (std::size_t n = 0; n < packages; ++n) {
    const fs::path download = folder.path() / ("received-" + std::to_string(n));
    std::ofstream(download) << bytes << n;
    const Io before = io_now();
    const std::string transfer = "new-" + std::to_string(n) + ".zip";
    const fs::path kept = inbox.keep(download, transfer, utils::sha256_hex(transfer));
    inbox.acknowledged(kept);
    if (handled) {
      inbox.take_next();
      inbox.at_work(kept, "friend_request", std::string(64, 'f'));
    }
    inbox.finished(kept);
    const Io after = io_now();
    wchar += after.wchar - before.wchar;
    disk += after.write_bytes - before.write_bytes;
    figures.most_wchar = std::max(figures.most_wchar, after.wchar - before.wchar);
    figures.most_disk = std::max(figures.most_disk, after.write_bytes - before.write_bytes);
  }
  figures.mean_wchar = static_cast<double>(wchar) / packages;
  figures.mean_disk = static_cast<double>(disk) / packages;
  return figures;
}

}  // namespace

int main(int argc, char **argv) {
  const std::size_t packages = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 600;
  std::vector<std::size_t> counts;
  for (int n = 2; n < argc; ++n) counts.push_back(std::strtoul(argv[n], nullptr, 10));
  if (counts.empty()) counts = {100, 1000};
  std::printf("%8s %8s %9s | %14s %14s | %14s %14s\n", "records", "packages", "path",
              "write() mean", "write() most", "disk mean", "disk most");
  for (const std::size_t records : counts)
    for (const bool handled : {false, true}) {
      const Figures f = run(records, packages, handled);
      std::printf("%8zu %8zu %9s | %10.1f KiB %10.1f KiB | %10.1f KiB %10.1f KiB\n", records,
                  packages, handled ? "handled" : "refused", f.mean_wchar / 1024,
                  f.most_wchar / 1024.0, f.mean_disk / 1024, f.most_disk / 1024.0);
    }
}
