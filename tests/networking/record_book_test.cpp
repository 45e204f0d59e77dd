// The inbox's record book on disk: a change costs the bytes of its own record whatever the book
// holds, the book read back after any change, a crash, a torn line or a compaction cut short is
// the book the inbox held, and a node killed again and again keeps every promise of the inbox.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "files_and_keys.hpp"
#include "testing/files/finished_records.hpp"
#include "testing/files/scoped_folder.hpp"
#include "velmora/networking/inbox/inbox.hpp"
#include "velmora/networking/inbox/record_book.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/sha256.hpp"
#include "velmora/utils/stores/store_codec.hpp"
#include "velmora/utils/text/json_writer.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::networking {
namespace {

namespace fs = std::filesystem;
using State = KeptPackage::State;

// The lasting members of records, as the book stores them.
std::string lasting(const std::vector<KeptPackage>& records) {
  std::string text;
  utils::JsonWriter out([&](std::string_view piece) { text.append(piece); });
  utils::store_codec::write(out, records);
  out.flush();
  return text;
}

// The bytes this process has handed to write() so far.
std::uint64_t bytes_written() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "wchar:") return value;
  ADD_FAILURE() << "no wchar in /proc/self/io";
  return 0;
}


// Where packages are downloaded before the inbox keeps them: beside it, on its file system.
class RecordBookTest : public ::testing::Test {
 protected:
  RecordBookTest() { fs::create_directories(downloads_); }

  // Keeps a package of the transfer of this name, its name its bytes (so that a package taken up
  // without its record is known by the same digest).
  fs::path keep(Inbox& inbox, const std::string& transfer) {
    const fs::path download = downloads_ / ("received-" + transfer);
    write_file(download, transfer);
    return inbox.keep(download, transfer, utils::sha256_hex(transfer));
  }
  // The book on disk is the book the inbox holds.
  void expect_read_back(const Inbox& inbox, const std::string& when) const {
    EXPECT_EQ(lasting(RecordBook::read(path_)), lasting(inbox.records())) << when;
  }

  const testing::ScopedFolder folder_;
  const fs::path path_ = folder_.path() / "inbox";
  const fs::path downloads_ = folder_.path() / "downloads";
};

TEST_F(RecordBookTest, APackageCostsTheBytesOfItsOwnRecordNotTheBook) {
  write_file(path_ / kRecordsName, testing::finished_records_json(kMaxFinishedRecords));
  Inbox inbox(path_);
  ASSERT_EQ(inbox.records().size(), kMaxFinishedRecords);
  constexpr int kPackages = 20;
  std::vector<fs::path> downloads;
  for (int n = 0; n < kPackages; ++n) {
    downloads.push_back(downloads_ / ("received-new-" + std::to_string(n)));
    write_file(downloads.back(), std::string(248, 'p'));
  }
  const std::uint64_t before = bytes_written();
  for (int n = 0; n < kPackages; ++n) {
    const std::string transfer = "new-" + std::to_string(n) + ".zip";
    const fs::path kept = inbox.keep(downloads[n], transfer, utils::sha256_hex(transfer));
    inbox.acknowledged(kept);
    inbox.at_work(kept, "friend_request", std::string(64, 'f'));
    inbox.finished(kept);
  }
  const std::uint64_t per_package = (bytes_written() - before) / kPackages;
  EXPECT_LT(per_package, 16u * 1024)
      << "the book itself is " << fs::file_size(path_ / kRecordsName) << " bytes";
  EXPECT_EQ(inbox.records().size(), kMaxFinishedRecords);
  expect_read_back(inbox, "after the packages");
}

// Every kind of change, each read back as it is made: keeping, acknowledging, setting to work, a
// retry, setting aside, finishing with the oldest records dropped past the bound, and a stop.
TEST_F(RecordBookTest, TheBookReadBackIsTheBookTheInboxHolds) {
  Inbox inbox(path_,
              {.tries = 2, .first_pause = std::chrono::milliseconds(0), .finished_records = 2});
  std::map<std::string, fs::path> kept;
  for (const char* name : {"a", "b", "c", "d", "e"}) kept[name] = keep(inbox, name);
  expect_read_back(inbox, "kept");
  inbox.acknowledged(kept["a"]);
  inbox.acknowledged(kept["b"]);
  expect_read_back(inbox, "acknowledged");
  inbox.at_work(kept["c"], "job_update", "peer");
  EXPECT_TRUE(inbox.retry_later(kept["c"]));
  expect_read_back(inbox, "a retry");
  inbox.at_work(kept["c"], "job_update", "peer");
  EXPECT_FALSE(inbox.retry_later(kept["c"]));
  expect_read_back(inbox, "set aside");
  for (const char* name : {"a", "b", "e"}) inbox.finished(kept[name]);
  EXPECT_EQ(inbox.records().size(), 4u);  // a dropped: two finished records are kept
  expect_read_back(inbox, "finished");
  inbox.at_work(kept["d"], "job_submission", "peer");
  inbox.stopped();
  expect_read_back(inbox, "stopped");

  // A start reads the same book, and compacts it: the journal holds nothing more.
  const std::string live = lasting(inbox.records());
  const Inbox again(path_);
  EXPECT_EQ(lasting(again.records()), live);
  const std::string journal = read_file(path_ / kJournalName);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1);
}

// What a crash leaves: a torn last line of the journal, and a journal the compaction had not
// replaced yet beside the snapshot it had written, are both ignored.
TEST_F(RecordBookTest, ACrashLeavesTheBookAsItWasWritten) {
  {
    Inbox inbox(path_);
    keep(inbox, "a");
  }
  Inbox inbox(path_);
  const fs::path b = keep(inbox, "b");
  inbox.acknowledged(b);
  const std::string old_journal = read_file(path_ / kJournalName);
  const std::string live = lasting(inbox.records());
  std::ofstream(path_ / kJournalName, std::ios::app) << R"({"put":[{"file":"received-)";
  EXPECT_EQ(lasting(RecordBook::read(path_)), live);
  EXPECT_EQ(lasting(Inbox(path_).records()), live);  // the start compacts, the torn line goes

  // The snapshot now holds b; the journal written over the snapshot before it names that one.
  write_file(path_ / kJournalName, old_journal);
  EXPECT_EQ(lasting(RecordBook::read(path_)), live);
  // So does a snapshot written by an earlier version beside a journal.
  std::ofstream(path_ / kJournalName, std::ios::app)
      << R"({"put":[],"drop":["received-a","received-b"]})" << '\n';
  write_file(path_ / kRecordsName, "[]");
  EXPECT_TRUE(RecordBook::read(path_).empty());
}

TEST_F(RecordBookTest, ADamagedJournalStopsTheStartAndStays) {
  {
    Inbox inbox(path_);
    keep(inbox, "a");
  }
  const std::string journal = read_file(path_ / kJournalName);
  const std::string first_line = journal.substr(0, journal.find('\n') + 1);
  const struct {
    const char* why;
    std::string journal;
  } cases[] = {
      {"a line that is no JSON", first_line + "{\"put\":[\n{}\n"},
      {"a record that leaves the inbox",
       first_line + R"({"put":[{"file":"../x","transfer":"","digest":")" + std::string(64, 'a') +
           R"(","acknowledged":false,"handings":0,"state":"kept","subject":"","origin":""}]})" +
           "\n"},
      {"no first line", "{\"put\":[]}\n"},
      {"no line at all", "{\"over\":"},
  };
  for (const auto& c : cases) {
    write_file(path_ / kJournalName, c.journal);
    try {
      Inbox{path_};
      ADD_FAILURE() << c.why;
    } catch (const utils::ValueError& error) {
      EXPECT_NE(std::string(error.what())
                    .find("move " + (path_ / kRecordsName).string() + " and " +
                          (path_ / kJournalName).string()),
                std::string::npos)
          << error.what();
    }
    EXPECT_EQ(read_file(path_ / kJournalName), c.journal) << c.why;
  }
}

// The journal is folded into the snapshot once it outgrows it, and the book read back stays the
// inbox's.
TEST_F(RecordBookTest, TheJournalIsCompactedOnceItOutgrowsTheSnapshot) {
  Inbox inbox(path_, {.finished_records = 3});
  std::uintmax_t longest = 0;
  int compactions = 0;
  for (int n = 0; n < 100; ++n) {
    const std::uintmax_t before = fs::file_size(path_ / kJournalName);
    const fs::path kept = keep(inbox, std::string("package-").append(std::to_string(n)));
    inbox.acknowledged(kept);
    inbox.finished(kept);
    const std::uintmax_t after = fs::file_size(path_ / kJournalName);
    compactions += after < before;
    longest = std::max(longest, after);
  }
  EXPECT_GE(compactions, 1);
  EXPECT_LT(longest, kJournalFloor + 4096);
  expect_read_back(inbox, "after the compactions");
}

// A child process keeps, acknowledges, hands and finishes packages until it is killed at a random
// moment (a few steps in), again and again in the same folder. After each kill the inbox starts;
// every package whose keeping had returned is recognised, and none whose finishing had returned is
// handed again.
TEST_F(RecordBookTest, KillsAtAnyMomentKeepTheInboxsPromises) {
  std::mt19937 random(5620261213u);
  std::map<std::string, bool> reported;  // transfer: whether its finishing had returned
  for (int round = 0; round < 24; ++round) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      try {
        Inbox inbox(path_);
        const auto hand = [&](const fs::path& package, bool retry) {
          inbox.at_work(package, "job_update", "peer");
          if (retry && inbox.retry_later(package)) return;
          inbox.finished(package);
          const std::string line = "F " + package.filename().string().substr(9) + "\n";
          if (::write(report[1], line.data(), line.size()) < 0) ::_exit(2);
        };
        for (int n = 0;; ++n) {
          if (const auto left = inbox.take_next()) hand(*left, false);  // by an earlier round
          const std::string transfer = std::to_string(round) + "-" + std::to_string(n);
          const fs::path kept = keep(inbox, transfer);
          const std::string line = "K " + transfer + "\n";
          if (::write(report[1], line.data(), line.size()) < 0) ::_exit(2);
          inbox.acknowledged(kept);
          hand(kept, n % 3 == 0);
        }
      } catch (...) {
        ::_exit(1);
      }
    }
    ::close(report[1]);
    // Killed once it has reported a few steps, a moment later: anywhere on a package's way.
    const long steps = std::uniform_int_distribution<long>(0, 6)(random);
    std::string lines;
    char buffer[4096];
    ssize_t got = 1;
    while (std::count(lines.begin(), lines.end(), '\n') < steps &&
           (got = ::read(report[0], buffer, sizeof buffer)) > 0)
      lines.append(buffer, got);
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 5000)(random));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, round " << round;
    while ((got = ::read(report[0], buffer, sizeof buffer)) > 0) lines.append(buffer, got);
    ::close(report[0]);
    std::istringstream in(lines);
    for (std::string kind, transfer; in >> kind >> transfer;) reported[transfer] |= kind == "F";

    const Inbox inbox(path_);
    const std::vector<KeptPackage> records = inbox.records();
    for (const auto& [transfer, finished] : reported) {
      const auto record = std::find_if(records.begin(), records.end(), [&](const KeptPackage& r) {
        return r.came_by(transfer, utils::sha256_hex(transfer));
      });
      ASSERT_NE(record, records.end()) << transfer << ", round " << round;
      if (finished) {
        EXPECT_EQ(record->state, State::finished) << transfer << ", round " << round;
      }
      EXPECT_EQ(fs::exists(path_ / record->file), record->state != State::finished) << transfer;
    }
  }
  EXPECT_GT(std::count_if(reported.begin(), reported.end(), [](const auto& r) { return r.second; }),
            0);
}

}  // namespace
}  // namespace velmora::networking
