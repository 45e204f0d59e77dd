// The node's package dispatcher against the fake backend: what reaches a handler, what is
// dropped, and that nothing dropped or refused leaves its folder behind.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "failing_thread_starts.hpp"
#include "node_jobs_fixture.hpp"
#include "testing/eventually.hpp"
#include "testing/files/file_tree.hpp"
#include "tests/networking/zip_maker.hpp"
#include "velmora/model/bounds.hpp"
#include "velmora/model/packages/subject_table.hpp"
#include "velmora/utils/http/http_status.hpp"

namespace velmora::model {
namespace {

namespace fs = std::filesystem;
using networking::kDeviceId;
using networking::kPeerId;
using utils::Bytes;

class PackageDispatcher : public NodeJobsFixture {
 protected:
  PackageDispatcher() { std::ofstream(folder_.path() / "note.txt") << "x"; }

  static inline const utils::Value kNoLabels = utils::Value::object();

  // A package file of a friend request from the peer, made by hand.
  static void write_friend_request(const fs::path& file) {
    networking::make_zip(file, {{"label.json", utils::Value{{"origin", kPeerId},
                                                            {"dest", kNodeId},
                                                            {"subject", "friend_request"},
                                                            {"sent_time", "1.0"}}
                                                   .dump()}});
  }

  // The package files in the node's inbox.
  std::vector<std::string> kept_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_ / networking::kInboxFolderName))
      if (!networking::RecordBook::own_file(entry.path().filename().string()))
        names.push_back(entry.path().filename());
    return names;
  }

  // A folder to attach: every package below carries one unless it says otherwise.
  const testing::ScopedFolder folder_;
};

TEST_F(PackageDispatcher, WithNothingWaitingAPassFetchesOnceAndStartsNoThread) {
  node_->handle_received_files();
  EXPECT_EQ(requests_to("/transfer/receivefilereq").size(), 1u);
  EXPECT_EQ(node_->handlers().threads(), 0u);
}

TEST_F(PackageDispatcher, SubjectsAreExactTextInTheOrderOfTheTable) {
  EXPECT_EQ(kSubjectTable.size(), 23u);
  EXPECT_EQ(find_subject("job_submission"), &kSubjectTable.front());
  EXPECT_EQ(find_subject("group_removal"), &kSubjectTable.back());
  EXPECT_NE(find_subject("stop_landing"), nullptr);
  EXPECT_EQ(find_subject("Job_Update"), nullptr);
  EXPECT_EQ(find_subject("job_update "), nullptr);
}

// A fetch that fails for another reason than "nothing waiting" ends the pass with its error; the
// package behind it waits for the next pass.
TEST_F(PackageDispatcher, AFailedFetchEndsThePassAndThePackagesBehindItWait) {
  send(*landing_node_, "friend_request");
  backend_.server().script("/transfer/receivefilereq", {.status = 500, .body = "down"});
  EXPECT_THROW(node_->handle_received_files(), utils::HTTPError);
  EXPECT_TRUE(node_->inbound_requests().snapshot().empty());
  pass();
  EXPECT_EQ(node_->inbound_requests().snapshot(), DeviceIds{utils::s2b(kPeerId)});
}

// Each package that cannot be handled is dropped alone, its folder with it; the pass goes on and
// hands the last one, a friend request, to its handler with the sender's id as bytes.
TEST_F(PackageDispatcher, PackagesThatCannotBeHandledAreDroppedAloneWithTheirFolders) {
  const fs::path attached = folder_.path();
  send(*landing_node_, "friend_request", {{"dest", kDeviceId}}, attached);
  send(*landing_node_, "Friend_Request", kNoLabels, attached);
  send(*landing_node_, "group_invitation", {{"group", 7}}, attached);
  send(*landing_node_, std::nullopt, kNoLabels, attached);
  send(*landing_node_, "job_update", {{"job_id", "j1"}}, attached);
  send(*landing_node_, "job_update", {{"job_id", 5}, {"status", "Running"}});
  send(*landing_node_, "friend_request", {{"origin", "\u0101"}}, attached);
  send(*landing_node_, "job_results", {{"job_id", "j1"}});
  send(*landing_node_, "stop_landing", {{"job_id", "j1"}}, attached);
  send(*landing_node_, "friend_request", kNoLabels, attached);

  pass();
  EXPECT_EQ(requests_to("/transfer/receivefilereq").size(), 11u);
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{
                "Pkg received at wrong destination: Intended for " + kDeviceId +
                    ", received at " + kNodeId,
                "Case for file type 'Friend_Request' not implemented yet",
                "Dropping a package with a malformed label: no text 'group'",
                "Dropping a package with a malformed label: no text 'subject'",
                "Dropping a package with a malformed label: no text 'status'",
                "Dropping a package with a malformed label: no text 'job_id'",
                "Dropping a package with a malformed label: 'origin' is no device id",
                "Dropping a package with a malformed label: 'job_results' without its folder",
            }));
  EXPECT_EQ(node_->job_road().parked_stops().size(), 1u);  // kept for a job that may follow
  for (const auto& record : log_.records()) {
    if (record.message.starts_with("Pkg received")) {
      EXPECT_EQ(record.level, utils::log::kError);
    }
  }
  EXPECT_EQ(node_->inbound_requests().snapshot(), DeviceIds{utils::s2b(kPeerId)});
  EXPECT_TRUE(attachments_left().empty()) << attachments_left().front();
}

// A job update's end is taken with its status; one that does not read, or comes with a status
// that is not a last one, is left out with a warning, the status taken all the same; an update without one, as an earlier node sends,
// leaves the end the launch holds.
TEST_F(PackageDispatcher, AJobUpdatesEndIsTakenWithItsStatus) {
  ASSERT_TRUE(node_->job_road().send_dockerized_app(utils::s2b(kPeerId),
                                                    job_folder_named("sim", "").string()));
  drain(*landing_node_);
  const auto launch = node_->launches().snapshot().begin()->second;
  const auto update = [&](const std::string& status, utils::Value labels = {}) {
    labels["job_id"] = launch->id();
    labels["status"] = status;
    send(*landing_node_, "job_update", labels);
  };

  update("Running", {{"exit_code", 0}, {"end", "exited"}});  // not a last status
  update("Complete", {{"exit_code", "3"}, {"end", "exited"}});
  pass();
  EXPECT_EQ(launch->status(), "Complete");
  EXPECT_EQ(launch->ending(), std::nullopt);
  const std::string ignored = "Ignored the end of job " + launch->id() + " reported by " + kPeerId;
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{
                ignored + ": \"exit_code\" and \"end\" come with no status but \"Complete\" and "
                          "\"Stopped\"",
                ignored + ": \"exit_code\" is no whole number within int"}));

  update("Complete", {{"exit_code", 3}, {"end", "out of memory"}});
  update("Complete");
  pass();
  EXPECT_EQ(launch->status_history().size(), 6u);
  const job::Ending ending{3, job::End::out_of_memory};
  EXPECT_EQ(launch->ending(), ending);
  const utils::Value listed = launch->to_dict();
  EXPECT_EQ(listed.at("exit_code"), 3);
  EXPECT_EQ(listed.at("end"), "out of memory");
  const Store<job::Launches> stored("launches.bin", [] { return job::Launches(); });
  EXPECT_EQ(stored.snapshot().begin()->second->ending(), ending);
}

// The group rows: each handler gets the label "group", the sender's id and, for an answer, its
// word. The peer owns "crew" at the group service; the node owns "mine".
TEST_F(PackageDispatcher, GroupPackagesReachTheirHandlersWithTheSendersId) {
  landing_node_->group_function("create", "crew", {}, "GPU");
  // "mine" is the node's own, and it invited the peer to it.
  const std::pair<std::string, std::string> peer_in_mine{"mine", kPeerId};
  node_->groups().with([](Groups& groups) { groups.insert_or_assign("mine", {{"desc", "d"}}); });
  node_->owned_groups().with([](GroupNames& names) { names.insert("mine"); });
  node_->group_invitations().with(
      [&](GroupEntries& entries) { entries.insert_or_assign(peer_in_mine, "pending"); });
  send(*landing_node_, "group_invitation", {{"group", "crew"}});
  send(*landing_node_, "group_request_accept", {{"group", "crew"}});
  send(*landing_node_, "group_request", {{"group", "mine"}});
  send(*landing_node_, "group_invitation_reject", {{"group", "mine"}});

  pass();
  const auto status = [](Store<GroupEntries>& store, const GroupEntryKey& key) {
    return store.with([&](const GroupEntries& entries) {
      const auto found = entries.find(key);
      return found == entries.end() ? std::string("none") : found->second;
    });
  };
  EXPECT_EQ(status(node_->group_invitations(), "crew"), "pending");
  EXPECT_EQ(status(node_->group_invitations(), peer_in_mine), "rejected");
  EXPECT_EQ(status(node_->group_requests(), "crew"), "accepted");
  EXPECT_EQ(status(node_->group_requests(), peer_in_mine), "pending");
  EXPECT_TRUE(node_->groups().snapshot().contains("crew"));
  EXPECT_TRUE(warnings().empty()) << warnings().front();
}

// Packages past a bound, among ordinary ones: each is refused whole with a warning that names its
// sender as far as it can be read, nothing of it stays, what the node stores is untouched, and
// the pass goes on to hand the friend request behind them to its handler.
TEST_F(PackageDispatcher, PackagesPastABoundAreRefusedWithTheirSenderAndThePassGoesOn) {
  node_->friend_protocol().declare_friend(utils::s2b(kDeviceId));
  const std::string label = utils::Value{{"origin", kPeerId},
                                         {"dest", kNodeId},
                                         {"subject", "job_submission"},
                                         {"sent_time", "1.0"},
                                         {"job_id", "j1"},
                                         {"job_name", "deep"}}
                                .dump();
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "d/";
  const fs::path made = folder_.path() / "made";
  fs::create_directory(made);
  networking::make_zip(made / "attachment.zip", {{deep + "Dockerfile", "FROM scratch\n"}});
  networking::make_zip(made / "deep.zip",
                       {{"label.json", label},
                        {"attachment.zip", testing::file_content(made / "attachment.zip")}});
  networking::make_zip(made / "label.zip", {{"label.json", label + std::string(70000, ' ')}});
  backend_.deliver(kNodeId, "deep.zip", made / "deep.zip");
  backend_.deliver(kNodeId, "label.zip", made / "label.zip");
  send(*landing_node_, "friend_request");

  pass();
  const std::vector<std::string> refused = warnings();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_TRUE(refused[0].starts_with("Refused a package from " + kPeerId + ": the member d/d/"))
      << refused[0];
  EXPECT_EQ(refused[1],
            "Refused a package from an unknown sender: the package's label is larger than 65536 "
            "bytes");
  EXPECT_EQ(node_->inbound_requests().snapshot(), DeviceIds{utils::s2b(kPeerId)});
  EXPECT_EQ(node_->friends().snapshot(), DeviceIds{utils::s2b(kDeviceId)});
  EXPECT_TRUE(node_->landings().snapshot().empty());
  const std::vector<std::string> left = node_temp_names();
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& name) {
    return name.ends_with(".zip") || name.starts_with("velmora-attachment-") ||
           name.starts_with("velmora-recv-");
  })) << left.size();
}

// What an earlier run left in the inbox without a record (an earlier version kept a copy of a
// package at each failed acknowledgement) is taken up at the next start, oldest first, before the
// first file query: one copy is handled, the other copies are removed, and one that cannot be read
// is refused and removed. A copy put back once its package was handled is not handled again.
TEST_F(PackageDispatcher, PackagesLeftInTheInboxAreTakenOnceBeforeTheFirstFileQuery) {
  const fs::path inbox = work_ / networking::kInboxFolderName;
  const fs::path made = folder_.path() / "made";
  fs::create_directory(made);
  write_friend_request(made / "request.zip");
  node_.reset();
  fs::copy_file(made / "request.zip", inbox / "received-request");
  fs::copy_file(made / "request.zip", inbox / "received-1-request");
  std::ofstream(inbox / "received-junk") << "no zip";
  std::ofstream(inbox / "records.json.damaged") << "none of the inbox's";
  const utils::log::LogCapture inbox_log("velmora.networking", utils::log::kWarning);
  for (int start = 0; start < 2; ++start) {
    if (start == 1) {
      node_->inbound_requests().with([](DeviceIds& requests) { requests.clear(); });
      node_->inbound_requests().dump();
      node_.reset();
      fs::copy_file(made / "request.zip", inbox / "received-request");
    }
    node_ = make_node();
    backend_.server().script("/transfer/receivefilereq", {.status = 500, .body = "down"});
    EXPECT_THROW(node_->handle_received_files(), utils::HTTPError);  // after the inbox
    ASSERT_TRUE(node_->wait_for_handlers(std::chrono::seconds(120)));
    EXPECT_EQ(node_->inbound_requests().snapshot(),
              start == 0 ? DeviceIds{utils::s2b(kPeerId)} : DeviceIds{});
    EXPECT_EQ(kept_files(), std::vector<std::string>{"records.json.damaged"});
  }
  const std::vector<std::string> found = warnings();
  const std::vector<std::string> left_alone = inbox_log.messages();
  EXPECT_EQ(std::count(left_alone.begin(), left_alone.end(),
                       "WARNING:velmora.networking:Leaving " +
                           (inbox / "records.json.damaged").string() +
                           " alone: no package of the inbox's (their names begin with 'received-')"),
            2);
  EXPECT_EQ(std::count_if(found.begin(), found.end(),
                          [](const std::string& warning) {
                            return warning.starts_with("Refused a package from an unknown sender") &&
                                   warning.ends_with("Not a zip archive");
                          }),
            1);
}

// However its acknowledgement fails (the backend refuses it, N times, with or without a restart
// between; or takes it and its answer is lost), a package is kept once and goes to its handler
// once: here a job update, which would otherwise show its status twice. Each failure ends its
// pass; the transfer offered again is acknowledged, and at last nothing stays in the inbox.
TEST_F(PackageDispatcher, APackageGoesToItsHandlerOnceWhateverBecomesOfItsAcknowledgement) {
  const struct {
    const char* name;
    int failures;
    bool restart;      // the node is started again after each failure
    bool answer_lost;  // the backend takes the acknowledgement, its answer is lost
  } cases[] = {
      {"refused once", 1, false, false},
      {"refused thrice", 3, false, false},
      {"refused twice, with restarts", 2, true, false},
      {"its answer lost", 1, false, true},
      {"its answer lost, with a restart", 1, true, true},
  };
  for (const auto& c : cases) {
    node_->job_road().send_dockerized_app(utils::s2b(kPeerId),
                               job_folder_named(std::string("job") + c.name[0], "").string());
    drain(*landing_node_);
    const job::Launches launched = node_->launches().snapshot();
    const std::string id = std::prev(launched.end())->first;
    send(*landing_node_, "job_update", {{"job_id", id}, {"status", "Running"}});
    const testing::Answer refused = c.answer_lost
        ? testing::Answer{.status = 502, .body = "lost", .served_all_the_same = true}
        : testing::FakeBackend::backend_answer({{"valid", false}, {"code", 7}, {"msg", "busy"}});
    backend_.server().script("/transfer/receivefilecom", refused, c.failures);
    for (int failure = 0; failure < c.failures; ++failure) {
      EXPECT_THROW(node_->handle_received_files(), networking::AcknowledgementFailed) << c.name;
      ASSERT_TRUE(node_->wait_for_handlers(std::chrono::seconds(120)));
      EXPECT_EQ(kept_files().size(), failure == 0 ? 1u : 0u) << c.name;
      if (c.restart) {
        node_.reset();
        node_ = make_node();
      }
    }
    pass();
    const job::Launches launches = node_->launches().snapshot();
    const auto launch = launches.find(id)->second;
    EXPECT_EQ(statuses(*launch), (std::vector<std::string>{"New", "Sent", "Running"})) << c.name;
    EXPECT_EQ(backend_.queued(kNodeId), 0u);
    EXPECT_TRUE(kept_files().empty()) << c.name;
    for (const networking::KeptPackage& record : node_->intake().inbox().records())
      EXPECT_EQ(record.state, networking::KeptPackage::State::finished) << c.name;
  }
}

// A package that the node died in while its handler ran, at three starts in a row, is set aside
// at the next: named in a warning with its subject and sender, left in the inbox, not handed on.
TEST_F(PackageDispatcher, APackageTheNodeDiedInThreeTimesIsSetAside) {
  const fs::path inbox = work_ / networking::kInboxFolderName;
  const utils::log::LogCapture log("velmora.networking", utils::log::kWarning);
  node_.reset();
  write_friend_request(inbox / "received-request");
  for (int run = 0; run < 3; ++run) {  // each dies with the handler under way
    networking::Inbox taken_up(inbox);
    const std::optional<fs::path> package = taken_up.take_next();
    ASSERT_TRUE(package);
    taken_up.at_work(*package, "friend_request", kPeerId);
  }
  node_ = make_node();
  pass();
  EXPECT_TRUE(node_->inbound_requests().snapshot().empty());
  EXPECT_EQ(kept_files().size(), 1u);
  EXPECT_EQ(log.messages(), std::vector<std::string>{
                                "WARNING:velmora.networking:Set aside " +
                                (inbox / kept_files().front()).string() +
                                ", the 'friend_request' package from " + kPeerId +
                                ": its handler was at work when the node ended, killed or "
                                "crashed, 3 times. It stays in the inbox, never handed on; to "
                                "hand it on once more, stop the node and rename it, in its "
                                "folder, to a new name beginning with 'received-'"});
  node_.reset();
  node_ = make_node();  // and not again
  pass();
  EXPECT_TRUE(node_->inbound_requests().snapshot().empty());
  EXPECT_EQ(log.messages().size(), 1u);
}

// The threads of this process, as the kernel counts them.
std::size_t process_threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  return 0;
}

// A flood of packages: never more than kHandlerThreads are handled at once, and those past them
// stay at the backend until handlers are free. Here every handler waits, in the friends' line,
// behind the first, whose answer (a friend request from a friend is accepted) the backend holds.
TEST_F(PackageDispatcher, AFloodOfPackagesWaitsAtTheBackendBeyondTheBoundedHandlers) {
  node_->friends().with([](DeviceIds& friends) { friends.insert(utils::s2b(kPeerId)); });
  node_->friends().dump();
  constexpr std::size_t kFlood = 100;
  for (std::size_t n = 0; n < kFlood; ++n) send(*landing_node_, "friend_request");
  backend_.server().hold("/transfer/sendfilereq");
  const std::size_t threads_before = process_threads();

  node_->handle_received_files();
  EXPECT_EQ(node_->handlers().running(), kHandlerThreads);
  EXPECT_EQ(node_->handlers().threads(), 1u);  // they wait in the friends' line
  EXPECT_LE(process_threads(), threads_before + kHandlerThreads);
  EXPECT_EQ(backend_.queued(kNodeId), kFlood - kHandlerThreads);
  node_->handle_received_files();  // no room: nothing is taken
  EXPECT_EQ(backend_.queued(kNodeId), kFlood - kHandlerThreads);

  backend_.server().release("/transfer/sendfilereq");
  ASSERT_TRUE(node_->wait_for_handlers(testing::kUnderLoad));
  pass();
  EXPECT_EQ(backend_.queued(kNodeId), 0u);
  EXPECT_EQ(drain(*landing_node_), std::vector<std::string>(kFlood, "friend_accept"));
  EXPECT_LE(node_->handlers().threads(), kHandlerThreads);
}

// The first handler fails (its "Received" report is refused): logged, and the next package is
// handled all the same. The submission's folder goes with the failure.
TEST_F(PackageDispatcher, AHandlerThatFailsEndsOnlyItsOwnThread) {
  send(*launch_node_, "job_submission", {{"job_id", "j1"}, {"job_name", "sim"}}, folder_.path());
  send(*landing_node_, "friend_request");
  backend_.server().script("/transfer/sendfilereq",
                           testing::FakeBackend::backend_answer(
                               {{"valid", false}, {"code", 5}, {"msg", "refused"}}));

  pass();
  const auto records = log_.records();
  const auto failure = std::find_if(records.begin(), records.end(), [](const auto& record) {
    return record.message.starts_with("Handler of");
  });
  ASSERT_NE(failure, records.end());
  EXPECT_EQ(failure->message, "Handler of 'job_submission' from " + kDeviceId + " failed");
  EXPECT_EQ(failure->level, utils::log::kError);
  EXPECT_EQ(node_->inbound_requests().snapshot(), DeviceIds{utils::s2b(kPeerId)});
  EXPECT_TRUE(node_->landings().snapshot().empty());
  EXPECT_TRUE(attachments_left().empty());
}

// A handler that fails for a passing reason (here the backend answers 503 while a friend's
// request is accepted) keeps its package: it is handed on again at a later pass, and its answer
// goes once. Past the bound of tries it is set aside, kept in the inbox, named in a warning.
TEST_F(PackageDispatcher, AHandlerThatFailsForAPassingReasonIsHandedOnAgainUpToABound) {
  node_->friends().with([](DeviceIds& friends) { friends.insert(utils::s2b(kPeerId)); });
  node_->friends().dump();
  node_->intake().use_bounds({.tries = 2, .first_pause = std::chrono::milliseconds(0)});
  const testing::Answer down{.status = 503, .body = "down", .content_type = "text/plain"};
  send(*landing_node_, "friend_request");
  backend_.server().script("/transfer/sendfilereq", down);
  pass();
  EXPECT_EQ(kept_files().size(), 1u);
  EXPECT_EQ(node_->intake().inbox().records().at(0).tries, 1);
  pass();
  EXPECT_TRUE(kept_files().empty());
  EXPECT_EQ(drain(*landing_node_), std::vector<std::string>{"friend_accept"});

  const utils::log::LogCapture inbox_log("velmora.networking", utils::log::kWarning);
  send(*landing_node_, "friend_request");
  backend_.server().script("/transfer/sendfilereq", down, 2);
  pass();
  pass();
  pass();  // set aside: not handed on
  EXPECT_EQ(kept_files().size(), 1u);
  EXPECT_TRUE(drain(*landing_node_).empty());
  std::vector<std::string> set_aside = inbox_log.messages();
  std::erase_if(set_aside, [](const std::string& line) {
    return !line.starts_with("WARNING:velmora.networking:Set aside");
  });
  ASSERT_EQ(set_aside.size(), 1u);
  EXPECT_NE(set_aside[0].find("its handler failed for a passing reason 2 times"), std::string::npos)
      << set_aside[0];
}

// A package whose handing on fails unexpectedly (here no thread can be had for its handler)
// counts a try as a passing failure of its handler does: past the bound it is set aside, kept in
// the inbox, named in a warning, and no longer taken at every pass.
TEST_F(PackageDispatcher, APackageWhoseHandingOnFailsCountsTriesUpToTheBound) {
  if (!FailingThreadStarts::available()) GTEST_SKIP() << "thread starts are intercepted already";
  node_->intake().use_bounds({.tries = 2, .first_pause = std::chrono::milliseconds(0)});
  const utils::log::LogCapture inbox_log("velmora.networking", utils::log::kWarning);
  send(*landing_node_, "friend_request");
  for (std::int64_t tries = 1; tries <= 2; ++tries) {
    const FailingThreadStarts no_threads;
    EXPECT_THROW(node_->handle_received_files(), std::system_error);
    ASSERT_EQ(node_->intake().inbox().records().size(), 1u);
    EXPECT_EQ(node_->intake().inbox().records().at(0).tries, tries);
  }
  EXPECT_EQ(node_->intake().inbox().records().at(0).state,
            networking::KeptPackage::State::aside);
  ASSERT_EQ(inbox_log.messages().size(), 1u);
  EXPECT_TRUE(inbox_log.messages()[0].starts_with("WARNING:velmora.networking:Set aside"))
      << inbox_log.messages()[0];

  pass();  // not taken again
  EXPECT_TRUE(node_->inbound_requests().snapshot().empty());
  EXPECT_EQ(kept_files().size(), 1u);
}

}  // namespace
}  // namespace velmora::model
