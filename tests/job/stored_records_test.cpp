// Launches and landings in the node's stores: every field but the client is kept, a record read
// back sends nothing until it is bound, and then sends through the client it was bound to.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>

#include "job_fixture.hpp"
#include "velmora/job/job_status.hpp"
#include "velmora/utils/stores/pickled_object.hpp"

namespace velmora::job {
namespace {

using utils::PickledObject;

// The job folder path is set but not created here; tests that send create it themselves.
class StoredRecords : public JobFixture {
 protected:
  template <class Dict>
  std::unique_ptr<PickledObject<Dict>> open_store(const std::string& name, Dict initial = {}) {
    // In these tests a store opened with records writes them to its file, and one opened with none
    // reads back the file written earlier.
    return std::make_unique<PickledObject<Dict>>(folder_.path() / name,
                                                 [&] { return std::move(initial); });
  }
  // The one record in the store file name, read back.
  template <class Dict>
  auto read_back(const std::string& name) {
    // A fresh store on the same file with an empty default is opened, so what it holds came from
    // the file.
    const Dict read = open_store<Dict>(name)->snapshot();
    EXPECT_EQ(read.size(), 1u);
    // The shared record held by the only entry is returned.
    return read.begin()->second;
  }

  const std::filesystem::path job_ = folder_.path() / "sim.new";
};

TEST_F(StoredRecords, ALaunchComesBackWholeAndUnbound) {
  const auto launch = make_launcher(job_);
  launch->set_status("Running");
  // The store is kept so that a later dump can write the launch again.
  auto store = open_store<Launches>("launches.bin", Launches{{launch->id(), launch}});

  const auto read = read_back<Launches>("launches.bin");
  EXPECT_EQ(read->to_dict(), launch->to_dict());
  EXPECT_EQ(read->path(), job_);
  // The client is not stored, so a record read back has no network until it is bound.
  EXPECT_EQ(read->network(), nullptr);

  // No ending exists until an update records one.
  EXPECT_EQ(read->ending(), std::nullopt);

  // A change after a write reaches the next write: the kept stored form is made again.
  launch->set_results_path(folder_.path() / "results" / ("sim_" + launch->id()));
  // Exit code 3 with End::exited is recorded together with the "Complete" status.
  launch->record_update("Complete", Ending{3, End::exited});
  store->dump();
  const auto completed = read_back<Launches>("launches.bin");
  EXPECT_EQ(completed->to_dict(), launch->to_dict());
  // The ending survives the second write and read, field for field.
  EXPECT_EQ(completed->ending(), (Ending{3, End::exited}));
}

TEST_F(StoredRecords, ALandingComesBackWithItsEngineIdsAndSendsNothingOnLoad) {
  const auto landing = make_lander(job_);
  landing->set_img({"sha256:f00d"});
  landing->set_cntr({"c0ffee", "quirky_name"});
  EXPECT_EQ(packages_for(*launch_node_).size(), 1u);  // "Received", at construction only
  // The store is dropped at once; opening it with the landing is enough to put the record in the
  // file.
  open_store<Landings>("landings.bin", Landings{{landing->id(), landing}});

  const auto read = read_back<Landings>("landings.bin");
  EXPECT_EQ(read->to_dict(), landing->to_dict());
  EXPECT_EQ(read->img_id(), "sha256:f00d");
  EXPECT_EQ(read->cntr_id(), "c0ffee");
  // The call above took the one "Received" package, so an empty list here means loading sent
  // nothing.
  EXPECT_TRUE(packages_for(*launch_node_).empty());

  // Unbound, it cannot report; the status is recorded all the same, as after any failed report.
  try {
    // Reporting a removed container without a client throws a RuntimeError that names the job id.
    read->update_status(status::kContainerRemoved);
    ADD_FAILURE() << "no error";
  } catch (const utils::RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()),
              "job " + landing->id() + " is bound to no backend client and cannot send");
  }
  // The status is set before the send is tried, so the failed report still leaves "Container
  // Removed".
  EXPECT_EQ(read->status(), "Container Removed");
  EXPECT_TRUE(packages_for(*launch_node_).empty());
}

TEST_F(StoredRecords, ARecordReadBackSendsThroughTheClientItIsBoundTo) {
  // The job folder is created here because StoredRecords does not make it, and send needs it.
  std::filesystem::create_directory(job_);
  open_store<Launches>("launches.bin", Launches{{"job-1", make_launcher(job_)}});
  const auto read = read_back<Launches>("launches.bin");

  // A second token pair is registered at the identity provider, so a client with "refresh-2" is
  // given access token "access-2".
  idp_->set_refresh_token("refresh-2", "access-2");
  idp_->set_user("access-2", networking::kUser);
  const auto other_client = std::make_shared<networking::Network>(backend_.url(), "refresh-2",
                                                                  device_, idp_->url());
  // Binding gives the record this client; network() then returns the very same pointer.
  read->bind(other_client);
  EXPECT_EQ(read->network(), other_client);
  read->send();
  EXPECT_EQ(read->status(), "Sent");
  const auto requests = requests_to("/transfer/sendfilereq");
  ASSERT_EQ(requests.size(), 1u);
  // The bearer token "access-2" shows that the request went through the bound client and not the
  // fixture's own.
  EXPECT_EQ(requests[0].bearer_token(), "access-2");
  EXPECT_EQ(summaries(packages_for(*landing_node_)), std::vector<std::string>{"job_submission"});
}

TEST_F(StoredRecords, AStoredRecordOfAnotherShapeIsRefusedAndTheFileKept) {
  // This record is complete and well formed. Both Launches and Landings accept it, and exit code
  // 137 with the end "out of memory" gives End::out_of_memory.
  const utils::Value good = {{"path", "/p"},
                             {"name", "n"},
                             {"owner", "o"},
                             {"receiver", "r"},
                             {"id", "i"},
                             {"status_history", utils::Value::array({{"New", "1.0"}})},
                             {"exit_code", 137},
                             {"end", "out of memory"},
                             {"results_path", nullptr},
                             {"img_id", nullptr},
                             {"cntr_id", nullptr}};
  // Each change breaks exactly one rule of the stored shape. The loop below expects a ValueError
  // from both store kinds for every one of them.
  const std::pair<const char*, std::function<void(utils::Value&)>> changes[] = {
      {"no mapping", [](utils::Value& state) { state = "a text"; }},
      {"no id", [](utils::Value& state) { state.erase("id"); }},
      {"a name that is no text", [](utils::Value& state) { state["name"] = 5; }},
      {"an empty history", [](utils::Value& state) { state["status_history"].clear(); }},
      {"an entry of three", [](utils::Value& state) { state["status_history"][0].push_back("x"); }},
      {"a time that is no text", [](utils::Value& state) { state["status_history"][0][1] = 1.0; }},
      {"fields that are neither text nor None",
       [](utils::Value& state) { state["results_path"] = state["img_id"] = state["cntr_id"] = 7; }},
      {"an exit status without its end", [](utils::Value& state) { state.erase("end"); }},
      {"an end without its exit status", [](utils::Value& state) { state.erase("exit_code"); }},
      {"an exit status in text", [](utils::Value& state) { state["exit_code"] = "137"; }},
      {"an exit status beyond int",
       [](utils::Value& state) { state["exit_code"] = std::int64_t{1} << 40; }},
      {"an end none of the four", [](utils::Value& state) { state["end"] = "crashed"; }},
  };
  const auto file = folder_.path() / "records.bin";
  const auto write = [&](const utils::Value& state) {
    // The file holds an array of [key, record] pairs. Here that is a single pair under key "i",
    // the key the snapshots below look up.
    std::ofstream(file, std::ios::trunc) << utils::Value::array({{"i", state}}).dump();
  };
  write(good);
  const Ending ending{137, End::out_of_memory};
  // One file serves as a store of either kind, because launches and landings share this record
  // shape.
  EXPECT_EQ(PickledObject<Launches>(file, [] { return Launches(); }).snapshot()["i"]->ending(),
            ending);
  EXPECT_EQ(PickledObject<Landings>(file, [] { return Landings(); }).snapshot()["i"]->ending(),
            ending);
  // The largest count of failed returns is read, and counting one more keeps it there.
  utils::Value most_tries = good;
  most_tries["failed_returns"] = std::numeric_limits<int>::max();
  write(most_tries);
  // This is a well-formed record plus failed_returns set to the largest int.
  const auto tried = PickledObject<Landings>(file, [] { return Landings(); }).snapshot()["i"];
  EXPECT_EQ(tried->count_failed_return(), std::numeric_limits<int>::max());
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    utils::Value state = good;
    change(state);
    write(state);
    // A bad file makes the store's constructor throw rather than fall back to the empty default.
    EXPECT_THROW(PickledObject<Launches>(file, [] { return Launches(); }), utils::ValueError);
    EXPECT_THROW(PickledObject<Landings>(file, [] { return Landings(); }), utils::ValueError);
    // The refused file is left on disk as it was.
    EXPECT_TRUE(std::filesystem::exists(file));
  }
}

// A member given twice counts as its last, as in a mapping read whole; a last one of the wrong
// kind is refused even after a good first one.
TEST_F(StoredRecords, AMemberGivenTwiceCountsAsItsLast) {
  const auto file = folder_.path() / "records.bin";
  // This prefix ends in a comma. The tail written after it repeats name, status_history and
  // results_path with other values.
  const std::string head =
      R"([["i",{"path":"/p","name":"first","owner":"o","receiver":"r","id":"i",)"
      R"("status_history":[["New","1.0"]],"results_path":null,)";
  std::ofstream(file, std::ios::trunc)
      << head << R"("name":"last","status_history":[["Sent","2.0"]],"results_path":"/r"}]])";
  // Each repeated member takes its later value: the name is "last", the history is one "Sent"
  // entry and the results path is "/r".
  const auto read = PickledObject<Launches>(file, [] { return Launches(); }).snapshot();
  ASSERT_EQ(read.size(), 1u);
  const auto& launch = read.begin()->second;
  EXPECT_EQ(launch->name(), "last");
  EXPECT_EQ(launch->status_history(), (std::vector<StatusEntry>{{"Sent", "2.0"}}));
  EXPECT_EQ(launch->results_path(), std::filesystem::path("/r"));

  // A second "name" holding the number 5 replaces the good first one, so the record is refused.
  std::ofstream(file, std::ios::trunc) << head << R"("name":5}]])";
  try {
    PickledObject<Launches>(file, [] { return Launches(); });
    ADD_FAILURE() << "no error";
  } catch (const utils::ValueError& e) {
    // The error names the store file and gives the member's stored type as int and the expected
    // type as str.
    EXPECT_EQ(std::string(e.what()), "store file '" + file.string() +
                                         "' cannot be read back: a stored job record's \"name\" "
                                         "is int, not str");
  }
}

}  // namespace
}  // namespace velmora::job
