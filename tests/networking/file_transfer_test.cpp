// File transfer through the fake backend's transfer service and storage.
#include <gtest/gtest.h>

#include <fstream>

#include "backend_fixture.hpp"
#include "files_and_keys.hpp"
#include "velmora/networking/request_frame.hpp"
#include "velmora/utils/http/http_status.hpp"
#include "velmora/utils/runtime/log.hpp"
#include "velmora/utils/text/json_parse.hpp"

namespace velmora::networking {
namespace {

using testing::FakeBackend;

class FileTransfer : public TwoNodesFixture {
 protected:
  FileTransfer() : outside_(folder_.path() / "outside") {
    std::filesystem::create_directory(outside_);
  }

  // The members of the last request to path, without its signature.
  Value last_body(const std::string& path) const {
    Value body = utils::parse_json(requests_to(path).back().body);
    body.erase("sig");
    return body;
  }

  std::filesystem::path outside_;  // a folder beside the temporary directory
};

TEST_F(FileTransfer, AFileTravelsUnderItsOwnNameAndItsMembersStayInTheProfile) {
  const auto file = outside_ / "data.bin";
  write_file(file, std::string("\0\xff payload", 10));
  EXPECT_TRUE(sender_->_send_file(peer_device_->uuid(), file));
  const Value requested = last_body("/transfer/sendfilereq");
  EXPECT_EQ(requested["uuid_friend"], kPeerId);
  EXPECT_EQ(requested["file_to_share"], "data.bin");
  EXPECT_EQ(requested["log"], "0");
  EXPECT_EQ(last_body("/transfer/sendfilecom"), requested);
  EXPECT_EQ(backend_.queued(kPeerId), 1u);
  EXPECT_TRUE(std::filesystem::exists(file));

  utils::log::LogCapture log("velmora.networking");
  const std::filesystem::path received = intake_._recv_file(*receiver_);
  EXPECT_EQ(received.parent_path(), inbox_.path());
  EXPECT_EQ(read_file(received), read_file(file));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_TRUE(log.messages()[0].starts_with("INFO:velmora.networking:Writing file content to " +
                                            (temp_dir_ / "received-").string()))
      << log.messages()[0];
  ASSERT_EQ(inbox_.records().size(), 1u);
  EXPECT_EQ(inbox_.records()[0].transfer, "data.bin");
  EXPECT_TRUE(inbox_.records()[0].acknowledged);
  const Value asked = last_body("/transfer/receivefilereq");
  EXPECT_EQ(asked, sorted_members(Value{{"uuid", kPeerId},
                                        {"address", peer_device_->info()["address"]},
                                        {"client_version", peer_device_->info()["client_version"]},
                                        {"username", kUser}}));
  EXPECT_EQ(last_body("/transfer/receivefilecom")["file_to_share"], "data.bin");
  EXPECT_EQ(backend_.queued(kPeerId), 0u);
  EXPECT_EQ(backend_.stored_files(), 0u);

  sender_->set_status(device::DeviceStatus::ONLINE);
  EXPECT_EQ(last_body("/lobby/selfstatus")["file_to_share"], "data.bin");
  EXPECT_EQ(last_body("/lobby/selfstatus")["uuid_friend"], kPeerId);
}

TEST_F(FileTransfer, ALogUploadIsNeverCompleted) {
  const auto file = outside_ / "node.log";
  write_file(file, "log lines");
  EXPECT_TRUE(sender_->_send_file(utils::Bytes(), file, "ada-dev-1.log", "1"));
  EXPECT_EQ(last_body("/transfer/sendfilereq")["file_to_share"], "ada-dev-1.log");
  EXPECT_EQ(last_body("/transfer/sendfilereq")["uuid_friend"], "");
  EXPECT_EQ(backend_.server().calls("/transfer/sendfilecom"), 0);
  EXPECT_EQ(backend_.stored_files(), 1u);
}

TEST_F(FileTransfer, AFileThatCannotBeReadFailsAfterOneRequest) {
  EXPECT_THROW(sender_->_send_file(peer_device_->uuid(), outside_ / "missing.bin"),
               utils::OSError);
  EXPECT_EQ(backend_.server().calls("/transfer/sendfilereq"), 1);
  EXPECT_EQ(backend_.server().calls("/storage/t1"), 0);
  EXPECT_EQ(backend_.server().calls("/transfer/sendfilecom"), 0);
}

TEST_F(FileTransfer, ARefusedUploadIsNotCompleted) {
  write_file(outside_ / "data.bin", "x");
  backend_.server().script("/transfer/sendfilereq", FakeBackend::backend_answer(
      {{"valid", true}, {"code", 0}, {"msg", backend_.url() + "/storage/t9"}}));
  backend_.server().script("/storage/t9", {413, "too large", "text/plain"});
  EXPECT_THROW(sender_->_send_file(peer_device_->uuid(), outside_ / "data.bin"),
               utils::HTTPError);
  EXPECT_EQ(backend_.server().calls("/transfer/sendfilecom"), 0);
}

TEST_F(FileTransfer, AnEmptyQueueIsInvalidAndWritesNothing) {
  EXPECT_THROW(intake_._recv_file(*receiver_), ValidityError);
  EXPECT_EQ(backend_.server().requests().size(), 1u);
  EXPECT_TRUE(temp_names().empty());
}

// The backend's name of a transfer names no file: whatever it holds, the package is downloaded
// and kept under names of the node's own, and nothing is written through a name or a link that
// stands in the temporary folder.
TEST_F(FileTransfer, TheBackendsNameNamesNoFile) {
  const auto file = outside_ / "package.zip";
  write_file(file, "package bytes");
  write_file(temp_dir_ / "taken.zip", "old");
  const auto victim = outside_ / "victim";
  write_file(victim, "victim");
  std::filesystem::create_symlink(victim, temp_dir_ / "link.zip");
  const std::string names[] = {
      "../escape.zip", "/etc/cron.d/job", "a/b/c.zip", "", ".", "..", "dir/..", "dir/",
      std::string("nul\0.zip", 8), std::string(300, 'n'), "taken.zip", "link.zip", "records.json",
  };
  for (std::size_t each = 0; each < std::size(names); ++each) {
    write_file(file, "package bytes " + std::to_string(each));
    backend_.deliver(kPeerId, names[each], file);
    const std::filesystem::path received = intake_._recv_file(*receiver_);
    EXPECT_EQ(received.parent_path(), inbox_.path()) << names[each];
    EXPECT_TRUE(received.filename().string().starts_with("received-")) << received;
    EXPECT_EQ(read_file(received), "package bytes " + std::to_string(each));
    EXPECT_EQ(last_body("/transfer/receivefilecom")["file_to_share"], names[each]);
    EXPECT_EQ(inbox_.records().back().transfer, names[each]);
  }
  EXPECT_EQ(inbox_names().size(), std::size(names));
  EXPECT_EQ(temp_names(), (std::vector<std::string>{"link.zip", "taken.zip"}));
  EXPECT_EQ(read_file(temp_dir_ / "taken.zip"), "old");
  EXPECT_EQ(read_file(victim), "victim");
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "escape.zip"));
}

TEST_F(FileTransfer, AFailedDownloadOrKeepLeavesNoFileAndTheTransferQueued) {
  write_file(outside_ / "package.zip", "bytes");
  backend_.deliver(kPeerId, "p.zip", outside_ / "package.zip");
  backend_.server().script("/storage/t1", {503, "busy", "text/plain"});
  EXPECT_THROW(intake_._recv_file(*receiver_), utils::HTTPError);
  EXPECT_TRUE(temp_names().empty());
  EXPECT_EQ(backend_.server().calls("/transfer/receivefilecom"), 0);
  EXPECT_EQ(backend_.queued(kPeerId), 1u);

  // An inbox that cannot keep it: the download is not acknowledged, and goes.
  PackageIntake gone(folder_.path() / "gone");
  std::filesystem::remove_all(gone.inbox().path());
  EXPECT_THROW(gone._recv_file(*receiver_), utils::OSError);
  EXPECT_EQ(backend_.server().calls("/transfer/receivefilecom"), 0);
  EXPECT_EQ(backend_.queued(kPeerId), 1u);
  EXPECT_TRUE(temp_names().empty());
}

// A failed acknowledgement leaves the package kept once, whatever the backend answered, and the
// transfer offered again is recognised by its name and bytes: acknowledged, not kept twice. Two
// transfers of one name but other bytes stay two packages.
TEST_F(FileTransfer, ATransferWhoseAcknowledgementFailedIsKeptOnce) {
  write_file(outside_ / "package.zip", "bytes");
  backend_.deliver(kPeerId, "p.zip", outside_ / "package.zip");
  backend_.server().script("/transfer/receivefilecom",
                           FakeBackend::backend_answer({{"valid", false},
                                                        {"code", 7},
                                                        {"msg", "busy\nnow"}}),
                           2);
  backend_.server().script("/transfer/receivefilecom", {500, "oops", "text/plain"});
  for (const char* failure : {"Code 7: busy\nnow", "Code 7: busy\nnow", "500"}) {
    try {
      intake_._recv_file(*receiver_);
      ADD_FAILURE() << "the acknowledgement did not fail";
    } catch (const AcknowledgementFailed& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(
          "The backend did not take the acknowledgement of 'p.zip': "))
          << e.what();
      EXPECT_NE(std::string(e.what()).find(failure), std::string::npos) << e.what();
    }
    EXPECT_EQ(inbox_names().size(), 1u);
    EXPECT_TRUE(temp_names().empty());
    EXPECT_EQ(backend_.queued(kPeerId), 1u);
  }
  ASSERT_EQ(inbox_.records().size(), 1u);
  EXPECT_FALSE(inbox_.records()[0].acknowledged);

  // Offered again once more, and acknowledged: the queue is then empty.
  write_file(outside_ / "other.zip", "other bytes");
  backend_.deliver(kPeerId, "p.zip", outside_ / "other.zip");
  const std::filesystem::path other = intake_._recv_file(*receiver_);
  EXPECT_EQ(read_file(other), "other bytes");
  EXPECT_EQ(backend_.server().calls("/storage/t1"), 4);  // downloaded at each offer
  EXPECT_EQ(backend_.queued(kPeerId), 0u);
  EXPECT_EQ(inbox_names().size(), 2u);
  ASSERT_EQ(inbox_.records().size(), 2u);
  EXPECT_TRUE(inbox_.records()[0].acknowledged);
  EXPECT_TRUE(inbox_.records()[1].acknowledged);
}

// An acknowledgement that the backend took, but whose answer was lost: the package is kept and
// then handled. No refusal of a later query (nothing waiting, or any other) changes a record, so
// the transfer offered again is recognised and acknowledged, never kept again; each query is a
// new mapping. The record of a finished transfer goes once acknowledged and past its window.
TEST_F(FileTransfer, AFinishedTransferIsRecognisedWhateverTheQueriesBetweenAreAnswered) {
  write_file(outside_ / "package.zip", "bytes");
  backend_.deliver(kPeerId, "p.zip", outside_ / "package.zip");
  backend_.server().script("/transfer/receivefilecom",
                           {.status = 502, .body = "lost", .content_type = "text/plain",
                            .served_all_the_same = true});
  EXPECT_THROW(intake_._recv_file(*receiver_), AcknowledgementFailed);
  EXPECT_EQ(backend_.queued(kPeerId), 0u);
  intake_.finished(inbox_.path() / inbox_.records().at(0).file);  // handled

  for (const int code : {4, 3, 7}) {
    backend_.server().script("/transfer/receivefilereq",
                             testing::FakeBackend::backend_answer(
                                 {{"valid", false}, {"code", code}, {"msg", "refused"}}));
    EXPECT_THROW(intake_._recv_file(*receiver_), ValidityError) << code;
  }
  ASSERT_EQ(inbox_.records().size(), 1u);
  EXPECT_FALSE(inbox_.records()[0].acknowledged);

  backend_.deliver(kPeerId, "p.zip", outside_ / "package.zip");  // offered again
  EXPECT_THROW(intake_._recv_file(*receiver_), ValidityError);     // acknowledged, not kept
  EXPECT_EQ(backend_.queued(kPeerId), 0u);
  EXPECT_TRUE(inbox_names().empty());
  ASSERT_EQ(inbox_.records().size(), 1u);
  EXPECT_TRUE(inbox_.records()[0].acknowledged);  // kept for its window
  const std::vector<testing::RecordedRequest> queries = requests_to("/transfer/receivefilereq");
  EXPECT_FALSE(utils::parse_json(queries.back().body).contains("file_to_share"));

  intake_.use_bounds({.finished_window = std::chrono::seconds(0)});
  backend_.deliver(kPeerId, "q.zip", outside_ / "package.zip");
  intake_.finished(intake_._recv_file(*receiver_));
  EXPECT_TRUE(inbox_.records().empty());
}

}  // namespace
}  // namespace velmora::networking
