// The inbox's records as a start finds them: what a hostile or damaged records file holds stops
// the start and is left as it is, so that nothing kept is lost or removed in its name.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "files_and_keys.hpp"
#include "testing/files/scoped_folder.hpp"
#include "velmora/networking/inbox/inbox.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::networking {
namespace {

namespace fs = std::filesystem;

// The records file of one record as the inbox writes it, with member set to value.
std::string records_with(const std::string& member, const utils::Value& value) {
  utils::Value record{{"file", "received-a"}, {"transfer", "p.zip"},
                      {"digest", std::string(64, 'a')}, {"acknowledged", false},
                      {"handings", 0}, {"state", "kept"}, {"subject", ""}, {"origin", ""}};
  record[member] = value;
  return utils::Value::array({record}).dump();
}

TEST(InboxRecords, ARecordThatCannotBeTrustedStopsTheStartAndStays) {
  const struct {
    const char* why;
    std::string records;
  } cases[] = {
      {"a file that leaves the inbox", records_with("file", "../victim")},
      {"a file in a folder", records_with("file", "a/b")},
      {"no file", records_with("file", "")},
      {"a digest that is no SHA-256", records_with("digest", "xyz")},
      {"a negative count", records_with("handings", -1)},
      {"an unknown state", records_with("state", "gone")},
      {"no list", "{}"},
  };
  for (const auto& c : cases) {
    const testing::ScopedFolder folder;
    const fs::path inbox = folder.path() / "inbox";
    fs::create_directory(inbox);
    write_file(folder.path() / "victim", "kept");
    write_file(inbox / "records.json", c.records);
    EXPECT_THROW(Inbox{inbox}, utils::ValueError) << c.why;
    EXPECT_EQ(read_file(inbox / "records.json"), c.records) << c.why;
    EXPECT_EQ(read_file(folder.path() / "victim"), "kept") << c.why;
  }
  // The record those cases spoil is one the inbox takes.
  const testing::ScopedFolder folder;
  const fs::path inbox = folder.path() / "inbox";
  fs::create_directory(inbox);
  write_file(inbox / "received-a", "package");
  write_file(inbox / "records.json", records_with("state", "kept"));
  EXPECT_EQ(Inbox(inbox).records().at(0).transfer, "p.zip");
}

// Only a run that ends while the package's handler is at work, uncleanly, counts toward setting
// it aside: not a package taken and waiting (in a job's line), nor a handler cut off by a stop,
// nor one that begins as the stop cuts the others off.
TEST(InboxRecords, OnlyAnUncleanEndWhileItsHandlerWorksCountsTowardSettingAPackageAside) {
  const testing::ScopedFolder folder;
  const fs::path inbox = folder.path() / "inbox";
  fs::create_directory(inbox);
  write_file(inbox / "received-a", "package");
  for (int run = 0; run < 2 * kMaxHandings; ++run) {
    Inbox taken_up(inbox);
    const std::optional<fs::path> package = taken_up.take_next();
    ASSERT_TRUE(package);
    switch (run % 3) {
      case 0:  // killed while it waited
        break;
      case 1:
        taken_up.at_work(*package, "s", "o");
        taken_up.stopped();
        break;
      case 2:
        taken_up.stopped();
        taken_up.at_work(*package, "s", "o");
        break;
    }
  }
  for (int run = 0; run < kMaxHandings; ++run) {  // killed while at work
    Inbox taken_up(inbox);
    ASSERT_EQ(taken_up.records().at(0).state, KeptPackage::State::kept) << run;
    taken_up.at_work(*taken_up.take_next(), "s", "o");
  }
  EXPECT_EQ(Inbox(inbox).records().at(0).state, KeptPackage::State::aside);
  EXPECT_EQ(read_file(inbox / "received-a"), "package");
}

// A passing failure puts the package back after a pause that grows with each try; past the
// bound of tries it is set aside.
TEST(InboxRecords, APackagePutBackForARetryWaitsItsPause) {
  const testing::ScopedFolder folder;
  const fs::path path = folder.path() / "inbox";
  fs::create_directory(path);
  write_file(path / "received-a", "package");
  Inbox inbox(path, {.tries = 3, .first_pause = std::chrono::milliseconds(0)});
  const fs::path package = *inbox.take_next();
  inbox.at_work(package, "s", "o");
  EXPECT_TRUE(inbox.retry_later(package));
  EXPECT_EQ(inbox.take_next(), package);  // no pause: taken again at once
  inbox.use_bounds({.tries = 3, .first_pause = std::chrono::hours(1)});
  EXPECT_TRUE(inbox.retry_later(package));
  EXPECT_FALSE(inbox.take_next());  // its pause has not passed
  EXPECT_FALSE(inbox.retry_later(package));
  EXPECT_EQ(inbox.records().at(0).state, KeptPackage::State::aside);
  EXPECT_EQ(inbox.records().at(0).tries, 3);
  EXPECT_EQ(inbox.records().at(0).handings, 0);
}

}  // namespace
}  // namespace velmora::networking
