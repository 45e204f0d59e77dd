// Packages between two clients through the fake backend: labels, attachments, and what is left in
// the temporary folder.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "backend_fixture.hpp"
#include "files_and_keys.hpp"
#include "velmora/networking/package/package_file.hpp"
#include "velmora/networking/package/package_label.hpp"
#include "velmora/utils/http/http_status.hpp"
#include "zip_maker.hpp"

namespace velmora::networking {
namespace {

namespace fs = std::filesystem;

// Every entry below folder: a file by its content, a folder as "<folder>", a link by its target.
std::map<std::string, std::string> tree(const fs::path& folder) {
  // Keys are paths relative to folder with '/' separators. The sorted map makes comparisons
  // independent of the order the iterator walks.
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
    const std::string name = fs::relative(it->path(), folder).generic_string();
    // Checked before is_directory, which follows links. The recursive iterator does not descend
    // into linked folders, so a link shows only as its target text.
    if (it->is_symlink())
      entries[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      entries[name] = "<folder>";
    else
      entries[name] = read_file(it->path());
  }
  return entries;
}

// Gives each test a job folder under the fixture's folder, so it can be told apart from the
// temporary directory that the tests inspect.
class Packages : public TwoNodesFixture {
 protected:
  Packages() : job_(folder_.path() / "job") {
    fs::create_directory(job_);
  }

  fs::path job_;  // the attachment folder, outside the temporary directory
};

TEST_F(Packages, ALabelAloneTravelsAndNothingIsLeftBehind) {
  // send_pkg returns the path of the package it built in the temporary directory. The file is
  // already gone when it returns.
  const fs::path sent = sender_->send_pkg(kPeerId, "friend_request");
  EXPECT_EQ(sent.parent_path(), temp_dir_);
  EXPECT_EQ(sent.extension(), ".zip");
  EXPECT_FALSE(fs::exists(sent));
  EXPECT_TRUE(temp_names().empty());

  const ReceivedPackage got = intake_.recv_pkg(*receiver_);
  // The label carries exactly these four keys, in this order, when no extra labels are given.
  EXPECT_EQ(keys_of(got.label),
            (std::vector<std::string>{"origin", "dest", "subject", "sent_time"}));
  EXPECT_EQ(got.label["origin"], kDeviceId);
  EXPECT_EQ(got.label["dest"], kPeerId);
  EXPECT_EQ(got.label["subject"], "friend_request");
  const std::string sent_time = got.label["sent_time"].get<std::string>();
  const double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  // sent_time is decimal text with a point, within ten minutes of this machine's clock.
  EXPECT_NEAR(std::stod(sent_time), now, 600.0);
  EXPECT_NE(sent_time.find('.'), std::string::npos);
  EXPECT_FALSE(got.attachment);
  EXPECT_TRUE(temp_names().empty());
  EXPECT_EQ(inbox_names(), std::vector<std::string>{got.file.filename().string()});  // the caller's
  // Once the caller has finished with the kept package, the backend queue is empty, and a further
  // recv_pkg throws ValidityError.
  intake_.finished(got.file);
  EXPECT_THROW(intake_.recv_pkg(*receiver_), ValidityError);  // the queue is drained
}

TEST_F(Packages, AFolderArrivesWithItsTreeAndTheLabelsInTheirOrder) {
  // The fixed seed makes the 300,000 bytes the same on every run.
  std::string random(300'000, '\0');
  std::mt19937 generator(7);
  for (char& c : random) c = static_cast<char>(generator());
  write_file(job_ / "a" / "b" / "c.txt", "deep");
  write_file(job_ / "top.bin", random);  // does not compress: deflated in stored blocks
  write_file(job_ / "blocks.bin", random.substr(0, 2 * 65535));  // two whole stored blocks
  fs::create_directory(job_ / "empty");
  // A link to a file, a link to a folder and a dangling link. The expected tree below shows the
  // first arriving as a plain file with its target's bytes, the second as a folder with nothing in
  // it, and the dangling one not at all.
  fs::create_symlink(job_ / "top.bin", job_ / "linked_file");
  fs::create_symlink(job_ / "a", job_ / "linked_folder");
  fs::create_symlink(job_ / "missing", job_ / "dangling");
  const auto before = tree(job_);

  // Extra labels follow the four fixed keys in the order given. A given "origin" replaces the
  // sender's own but keeps its place, as the key list and value checks show.
  sender_->send_pkg(kPeerId, "job_submission", job_,
                    {{"job_id", "j1"}, {"origin", "spoofed"}, {"job_name", "é😀"}});
  const ReceivedPackage got = intake_.recv_pkg(*receiver_);
  EXPECT_EQ(keys_of(got.label), (std::vector<std::string>{"origin", "dest", "subject",
                                                          "sent_time", "job_id", "job_name"}));
  EXPECT_EQ(got.label["origin"], "spoofed");
  EXPECT_EQ(got.label["job_name"], "é😀");
  ASSERT_TRUE(got.attachment);
  EXPECT_EQ(tree(*got.attachment), (std::map<std::string, std::string>{
                                       {"a", "<folder>"},
                                       {"a/b", "<folder>"},
                                       {"a/b/c.txt", "deep"},
                                       {"blocks.bin", random.substr(0, 2 * 65535)},
                                       {"empty", "<folder>"},
                                       {"linked_file", random},
                                       {"linked_folder", "<folder>"},
                                       {"top.bin", random},
                                   }));
  // Sending must leave the source folder, links included, exactly as it was.
  EXPECT_EQ(tree(job_), before);
  // After a successful receive, the unpacked attachment is the only item left in the temporary
  // directory.
  EXPECT_EQ(temp_names(), std::vector<std::string>{got.attachment->filename().string()});
  EXPECT_EQ(inbox_names(), std::vector<std::string>{got.file.filename().string()});
}

// A client given a temporary folder of its own makes every temporary item there: the package it
// sends, the download, the unpacked attachment; the package file is kept in the inbox. A damaged
// package leaves nothing in either.
TEST_F(Packages, AClientsTemporaryItemsGoToItsOwnFolderAndItsPackagesToItsInbox) {
  const fs::path own = folder_.path() / "own-tmp";
  fs::create_directory(own);
  // The last argument is the client's own temporary folder, shared here by both clients.
  const auto receiver = std::make_unique<Network>(backend_.url(), kRefreshToken, peer_device_,
                                                  idp_->url(), own);
  const auto sender = std::make_unique<Network>(backend_.url(), kRefreshToken, device_,
                                                idp_->url(), own);
  write_file(job_ / "data.txt", "data");
  EXPECT_EQ(sender->send_pkg(kPeerId, "job_submission", job_).parent_path(), own);
  const ReceivedPackage got = intake_.recv_pkg(*receiver);
  ASSERT_TRUE(got.attachment);
  EXPECT_EQ(got.attachment->parent_path(), own);
  EXPECT_EQ(read_file(*got.attachment / "data.txt"), "data");
  EXPECT_EQ(got.file.parent_path(), inbox_.path());
  // Clears the first package's attachment and inbox entry, so that own and the inbox are empty
  // before the damaged package arrives.
  fs::remove_all(*got.attachment);
  intake_.finished(got.file);

  const fs::path damaged = folder_.path() / "damaged.zip";
  write_file(damaged, "no zip archive");
  backend_.deliver(kPeerId, "damaged.zip", damaged);
  // A file that is no zip is refused; neither own nor the inbox keeps anything of it, and every
  // inbox record is finished.
  EXPECT_THROW(intake_.recv_pkg(*receiver), RefusedPackage);
  EXPECT_TRUE(fs::is_empty(own));
  for (const KeptPackage& record : inbox_.records())
    EXPECT_EQ(record.state, KeptPackage::State::finished);
  EXPECT_TRUE(inbox_names().empty());
  EXPECT_TRUE(temp_names().empty());
}

TEST_F(Packages, AnEmptyFolderGivesAnEmptyFolderAndAnEmptyPathNone) {
  sender_->send_pkg(kPeerId, "job_results", job_);
  // An empty path string means no attachment at all, unlike an empty folder, which arrives as an
  // empty folder.
  sender_->send_pkg(kPeerId, "job_update", "", {{"status", "Running"}});
  const ReceivedPackage with_folder = intake_.recv_pkg(*receiver_);
  ASSERT_TRUE(with_folder.attachment);
  EXPECT_TRUE(fs::is_empty(*with_folder.attachment));
  const ReceivedPackage without = intake_.recv_pkg(*receiver_);
  EXPECT_FALSE(without.attachment);
  EXPECT_EQ(without.label["status"], "Running");
}

// Lowers the process's limit of open descriptors to what it holds now plus headroom, for as long
// as it lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(std::size_t headroom) {
    getrlimit(RLIMIT_NOFILE, &before_);
    // Counts the descriptors now open. The directory iterator's own descriptor is open while
    // counting, so it is included.
    const auto open = std::distance(fs::directory_iterator("/proc/self/fd"), {});
    // Only the soft limit is lowered. The hard limit is kept, so the destructor can raise the soft
    // limit back.
    const rlimit lowered{static_cast<rlim_t>(open) + headroom, before_.rlim_max};
    lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  // Restores the limits read at construction, whether or not lowering succeeded.
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &before_); }
  bool lowered() const { return lowered_; }

 private:
  rlimit before_{};
  bool lowered_ = false;
};

TEST_F(Packages, AFolderOfMoreIncompressibleFilesThanOpenDescriptorsTravels) {
  // 300 files against 64 descriptors of headroom: the send passes only if it does not hold every
  // file open at once.
  constexpr int kFiles = 300;
  std::mt19937 generator(11);
  std::string random(8192, '\0');  // enough of a start to be taken for incompressible
  for (int i = 0; i < kFiles; ++i) {
    for (char& c : random) c = static_cast<char>(generator());
    const std::string name = std::to_string(i);
    // The random block is redrawn for each file and spread over three folders (part0 to part2), so
    // no two files share content.
    write_file(job_ / ("part" + std::to_string(i % 3)) / ("r" + name + ".bin"), random);
  }
  {
    const DescriptorLimit limit(64);
    ASSERT_TRUE(limit.lowered());
    sender_->send_pkg(kPeerId, "job_submission", job_);
  }
  const ReceivedPackage got = intake_.recv_pkg(*receiver_);
  ASSERT_TRUE(got.attachment);
  EXPECT_EQ(tree(*got.attachment), tree(job_));
}

TEST_F(Packages, ConcurrentSendsEachCarryTheirOwnTransferMembers) {
  constexpr int kThreads = 6;
  constexpr int kEach = 2;
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // All threads share one sender_. Each label carries a distinct n from 0 to 11, so a mixed-up
    // or lost transfer shows as a missing or repeated number.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        try {
          sender_->send_pkg(kPeerId, "friend_request", "", {{"n", std::to_string(t * kEach + i)}});
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  std::set<std::string> received;
  for (int i = 0; i < kThreads * kEach; ++i) {
    const ReceivedPackage got = intake_.recv_pkg(*receiver_);
    received.insert(got.label["n"]);
    // The kept file is removed directly rather than marked finished; only the count of distinct
    // labels matters here.
    fs::remove(got.file);
  }
  EXPECT_EQ(received.size(), static_cast<std::size_t>(kThreads * kEach));
  // Exactly twelve packages were queued; a thirteenth receive finds the queue drained.
  EXPECT_THROW(intake_.recv_pkg(*receiver_), ValidityError);
  EXPECT_TRUE(temp_names().empty());
}

TEST_F(Packages, RefusedArgumentsMakeNothing) {
  // Labels that reuse the keys "subject", "dest_uuid" or "attachment", and a label value that is
  // no object, are TypeError. A missing destination is TypeError; a non-ASCII destination and a
  // lone 0xFF byte, which is no UTF-8, are ValueError.
  const Value spoiled_labels[] = {{{"subject", "x"}}, {{"dest_uuid", "x"}},
                                  {{"attachment", "x"}}, Value::array()};
  for (const Value& labels : spoiled_labels)
    EXPECT_THROW(sender_->send_pkg(kPeerId, "s", "", labels), utils::TypeError) << labels;
  EXPECT_THROW(sender_->send_pkg(std::nullopt, "s"), utils::TypeError);
  EXPECT_THROW(sender_->send_pkg("\u0100", "s"), utils::ValueError);
  EXPECT_THROW(sender_->send_pkg(kPeerId, "s", "", {{"k", "\xff"}}), utils::ValueError);
  // All of these are refused before any request is made or any temporary item is created.
  EXPECT_TRUE(backend_.server().requests().empty());
  EXPECT_TRUE(temp_names().empty());
}

TEST_F(Packages, AFailedSendRemovesItsOwnFilesAndLeavesTheFolder) {
  write_file(job_ / "input.txt", "data");
  // The scripted 503 makes the first send fail with HTTPError after its package was built.
  backend_.server().script("/transfer/sendfilereq", {503, "down", "text/plain"});
  EXPECT_THROW(sender_->send_pkg(kPeerId, "job_submission", job_), utils::HTTPError);
  EXPECT_THROW(sender_->send_pkg(kPeerId, "job_submission", job_ / "missing"), utils::OSError);
  EXPECT_TRUE(temp_names().empty());
  EXPECT_EQ(tree(job_), (std::map<std::string, std::string>{{"input.txt", "data"}}));
  // One call in all shows that the send of a missing folder fails with OSError before it reaches
  // the backend.
  EXPECT_EQ(backend_.server().calls("/transfer/sendfilereq"), 1);
}

TEST_F(Packages, ThePackageFileHoldsOnlyTheDeflatedLabelAndAttachment) {
  write_file(job_ / "sub" / "f.txt", "text text text");
  std::string random(70'000, '\0');
  std::mt19937 generator(3);
  for (char& c : random) c = static_cast<char>(generator());
  write_file(job_ / "sub" / "r.bin", random);
  const fs::path work = folder_.path() / "work";
  fs::create_directory(work);
  const fs::path package_file = folder_.path() / "package.zip";
  package::write_package(package_file, R"({"origin": "o"})", job_, work);
  // zip_members gives each member's name and ZIP compression method: 8 is deflate, 0 is stored
  // (the folder entry).
  EXPECT_EQ(zip_members(package_file),
            (std::vector<std::pair<std::string, int>>{{"label.json", 8}, {"attachment.zip", 8}}));
  EXPECT_EQ(zip_members(work / "attachment.zip"),
            (std::vector<std::pair<std::string, int>>{
                {"sub/", 0}, {"sub/f.txt", 8}, {"sub/r.bin", 8}}));
  EXPECT_EQ(read_file(work / "label.json"), R"({"origin": "o"})");
}

TEST(PackageLabel, SentTimeIsTheShortestFixedFormWithAPoint) {
  // Each value is printed in fixed notation with the fewest digits that still read back as the
  // same value, and always with a point: 1e20 gains ".0", and 5e-7 is written out in full.
  const std::pair<double, std::string> cases[] = {
      {1700000000.0, "1700000000.0"}, {1700000000.25, "1700000000.25"},
      {1733829050.123456, "1733829050.123456"}, {0.1, "0.1"},
      {1e20, "100000000000000000000.0"}, {5e-7, "0.0000005"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(package::sent_time_text(seconds), text);
}

TEST(PackageLabel, ReadsJsonInUtf8Utf16AndUtf32) {
  using namespace std::string_literals;
  const Value expected = {{"k", "é😀"}};
  // Each entry spells the same object in one of the encodings the test's name lists, some with a
  // byte order mark; every one must parse to expected.
  const std::string encodings[] = {
      "{\"k\": \"é😀\"}",
      "\xEF\xBB\xBF{\"k\": \"\\u00e9\\ud83d\\ude00\"}",
      "\xFF\xFE{\0\"\0k\0\"\0:\0\"\0\xE9\0\x3D\xD8\x00\xDE\"\0}\0"s,
      "\0{\0\"\0k\0\"\0:\0\"\0\xE9\xD8\x3D\xDE\x00\0\"\0}"s,
      "{\0\0\0\"\0\0\0k\0\0\0\"\0\0\0:\0\0\0\"\0\0\0\xE9\0\0\0\x00\xF6\x01\0\"\0\0\0}\0\0\0"s,
      "\0\0\xFE\xFF\0\0\0{\0\0\0\"\0\0\0k\0\0\0\"\0\0\0:\0\0\0\"\0\0\0\xE9\0\x01\xF6\x00\0\0\0\"\0\0\0}"s,
  };
  for (const std::string& bytes : encodings) EXPECT_EQ(package::read_label(bytes), expected);
  // A malformed encoded text and a JSON text cut off mid-object are both refused as ValueError.
  EXPECT_THROW(package::read_label("\xFF\xFE{\0\"\0k\0\"\0:\0\0\xD8}\0"s), utils::ValueError);
  EXPECT_THROW(package::read_label("{\"k\": "), utils::ValueError);
}

}  // namespace
}  // namespace velmora::networking
