// The inbox's records as a start finds them: what a hostile or damaged records file holds stops
// the start and is left as it is, so that nothing kept is lost or removed in its name.
#include <gtest/gtest.h>

#include <fstream>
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

}  // namespace
}  // namespace velmora::networking
