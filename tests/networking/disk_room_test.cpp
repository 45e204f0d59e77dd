// What a disk short of room does to the packages coming in, on a file system of 16 MiB of the
// test's own: nothing is acknowledged and dropped for lack of room, what waits for room is
// bounded and read again only once its room has come, and what could never fit is refused at once.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "backend_fixture.hpp"
#include "files_and_keys.hpp"
#include "testing/files/small_file_system.hpp"
#include "tests/networking/zip_maker.hpp"
#include "velmora/utils/runtime/log.hpp"

namespace velmora::networking {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

class DiskRoom : public BackendFixture {
 protected:
  DiskRoom() {
    if (!small_.mounted()) return;
    fs::create_directory(small_.path() / "tmp");
    receiver_ = std::make_unique<Network>(backend_.url(), kRefreshToken, peer_device_, idp_->url(),
                                          small_.path() / "tmp");
    intake_.emplace(small_.path() / "inbox");
  }

  // Bytes that no archive makes smaller.
  static std::string incompressible(std::uint64_t bytes) {
    std::string text(bytes, '\0');
    std::uint64_t state = 88172645463325252u;
    for (char& c : text) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      c = static_cast<char>(state);
    }
    return text;
  }

  // Takes bytes of the small file system, until unfill().
  void fill(std::uint64_t bytes) {
    std::ofstream(small_.path() / "filler") << std::string(bytes, 'f');
  }
  void unfill() { fs::remove(small_.path() / "filler"); }

  // Queues for the receiver a package of a label from sender and a stored member of bytes; or,
  // when declared, an attachment that declares that many bytes for 4 KiB.
  void deliver(const std::string& name, const std::string& sender, std::uint64_t bytes,
               std::uint64_t declared = 0) {
    const fs::path made = folder_.path() / name;
    const std::string label = R"({"origin": ")" + sender + R"(", "dest": "d", "subject": "s"})";
    if (declared == 0) {
      make_zip(made, {{"label.json", label}, {"pad", incompressible(bytes)}});
    } else {
      const fs::path inner = folder_.path() / "inner.zip";
      make_zip(inner, {{"claim.bin", std::string(4096, 'c')}});
      set_recorded_size(inner, "claim.bin", static_cast<std::uint32_t>(declared));
      make_zip(made, {{"label.json", label}, {"attachment.zip", read_file(inner)}});
    }
    backend_.deliver(kPeerId, name, made);
  }

  // Queues for the receiver a package from sender whose attachment holds bytes no archive makes
  // smaller: the package, its attachment and what that unpacks to take bytes each.
  void deliver_attachment(const std::string& name, const std::string& sender,
                          std::uint64_t bytes) {
    const std::string label = R"({"origin": ")" + sender + R"(", "dest": "d", "subject": "s"})";
    const fs::path inner = folder_.path() / "inner.zip";
    make_zip(inner, {{"data.bin", incompressible(bytes)}});
    make_zip(folder_.path() / name, {{"label.json", label}, {"attachment.zip", read_file(inner)}});
    backend_.deliver(kPeerId, name, folder_.path() / name);
  }

  // Takes the next package, which must be refused for lack of room that could never come.
  void expect_refused_as_never_fitting() {
    try {
      intake_->recv_pkg(*receiver_, bounds_);
      ADD_FAILURE() << "not refused";
    } catch (const RefusedPackage& refused) {
      EXPECT_NE(std::string(refused.what()).find("could never hold it"), std::string::npos)
          << refused.what();
    }
  }

  std::size_t warnings_logged() const { return log_.messages().size(); }

  const package::PackageBounds bounds_{.disk_reserve = kMiB};
  testing::SmallFileSystem small_{16 * kMiB};
  std::unique_ptr<Network> receiver_;
  std::optional<PackageIntake> intake_;
  utils::log::LogCapture log_{"velmora.networking", utils::log::kWarning};
};

#define SKIP_WITHOUT_SMALL_FS() \
  if (!small_.mounted()) GTEST_SKIP() << "no privilege to mount a small file system"

// A transfer the disk lacks the room for stays at the backend, unacknowledged, with one warning;
// the backend is not asked again until room has come, and then it is taken. Only one past the
// size bound is acknowledged and refused.
TEST_F(DiskRoom, ATransferShortOfRoomWaitsAtTheBackendUntilRoomHasCome) {
  SKIP_WITHOUT_SMALL_FS();
  fill(10 * kMiB);
  deliver("big.zip", "o", 6 * kMiB);
  for (int pass = 0; pass < 3; ++pass)
    EXPECT_THROW(intake_->recv_pkg(*receiver_, bounds_), TransferWaitsForRoom);
  EXPECT_EQ(backend_.queued(kPeerId), 1u);
  EXPECT_EQ(backend_.server().calls("/transfer/receivefilereq"), 1);
  EXPECT_EQ(warnings_logged(), 1u);
  EXPECT_TRUE(intake_->inbox().records().empty());

  unfill();
  const ReceivedPackage got = intake_->recv_pkg(*receiver_, bounds_);
  EXPECT_EQ(got.label["origin"], "o");
  intake_->finished(got.file);
  EXPECT_EQ(backend_.queued(kPeerId), 0u);

  deliver("over.zip", "o", 2 * kMiB);
  package::PackageBounds small_bound = bounds_;
  small_bound.bytes = kMiB;
  EXPECT_THROW(intake_->recv_pkg(*receiver_, small_bound), RefusedPackage);
  EXPECT_EQ(backend_.queued(kPeerId), 0u);
}

// A package kept whose attachment the disk cannot unpack now waits for its room, read again only
// once that room is free; one that could never fit is refused at once; past the bound of packages
// waiting (here two of one sender) the next is refused. One line sums up those that wait.
TEST_F(DiskRoom, PackagesWaitingForRoomAreBoundedAndReadAgainOnlyOnceTheirRoomIsFree) {
  SKIP_WITHOUT_SMALL_FS();
  intake_->use_bounds({.sender_waiting_for_room = 2});
  deliver("never.zip", "o", 0, 64 * kMiB);
  try {
    intake_->recv_pkg(*receiver_, bounds_);
    ADD_FAILURE() << "not refused";
  } catch (const RefusedPackage& refused) {
    EXPECT_NE(std::string(refused.what()).find("could never hold it"), std::string::npos);
  }

  fill(9 * kMiB);
  for (const char* name : {"w1.zip", "w2.zip", "w3.zip"}) deliver(name, "o", 0, 7 * kMiB);
  EXPECT_THROW(intake_->recv_pkg(*receiver_, bounds_), NoRoomToUnpack);
  EXPECT_THROW(intake_->recv_pkg(*receiver_, bounds_), NoRoomToUnpack);
  try {
    intake_->recv_pkg(*receiver_, bounds_);
    ADD_FAILURE() << "not refused";
  } catch (const RefusedPackage& refused) {
    EXPECT_NE(std::string(refused.what()).find("too many packages wait"), std::string::npos);
  }
  EXPECT_THROW(intake_->recv_pkg(*receiver_, bounds_), ValidityError);  // none read again
  EXPECT_EQ(log_.messages(),
            (std::vector<std::string>{
                "WARNING:velmora.networking:1 packages wait in the inbox for the disk room to "
                "unpack them, 7 MiB in all; each is taken again once its room is free",
                "WARNING:velmora.networking:2 packages wait in the inbox for the disk room to "
                "unpack them, 14 MiB in all; each is taken again once its room is free"}));

  unfill();
  const ReceivedPackage first = intake_->recv_pkg(*receiver_, bounds_);
  EXPECT_EQ(first.label["origin"], "o");
  EXPECT_EQ(intake_->inbox().records().size(), 4u);  // 2 refused, finished; 2 kept
}

// A transfer larger than the file system less the reserve could never be taken: it is
// acknowledged and refused at once, whatever is free now, and what is queued behind it is taken.
TEST_F(DiskRoom, ATransferThatCouldNeverFitIsRefusedAndWhatFollowsIsTaken) {
  SKIP_WITHOUT_SMALL_FS();
  deliver("huge.zip", "stranger", 20 * kMiB);
  deliver("small.zip", "friend", 1024);
  expect_refused_as_never_fitting();
  EXPECT_EQ(backend_.queued(kPeerId), 1u);
  EXPECT_TRUE(intake_->inbox().records().empty());
  EXPECT_EQ(warnings_logged(), 0u);  // no wait for room: the refusal is its one word

  const ReceivedPackage got = intake_->recv_pkg(*receiver_, bounds_);
  EXPECT_EQ(got.label["origin"], "friend");
  EXPECT_EQ(backend_.queued(kPeerId), 0u);
}

// A kept package's own file stays on the disk while it is unpacked: one whose unpacking could
// fit the file system only were its own bytes gone never waits for that room, and the package
// behind it is taken.
TEST_F(DiskRoom, AKeptPackageWhoseOwnFileHoldsTheRoomItNeedsIsRefused) {
  SKIP_WITHOUT_SMALL_FS();
  deliver_attachment("own.zip", "stranger", 8 * kMiB);  // the copy of its attachment is 8 MiB
  deliver("small.zip", "friend", 1024);
  expect_refused_as_never_fitting();
  ASSERT_EQ(intake_->inbox().records().size(), 1u);
  EXPECT_EQ(intake_->inbox().records().at(0).state, KeptPackage::State::finished);

  const ReceivedPackage got = intake_->recv_pkg(*receiver_, bounds_);
  EXPECT_EQ(got.label["origin"], "friend");
  EXPECT_EQ(backend_.queued(kPeerId), 0u);
}

}  // namespace
}  // namespace velmora::networking
