#pragma once
// A node object in a working folder of its own, on the fakes of the backend and the identity
// provider and the Docker engine of the environment (job::JobFixture: the launch node kDeviceId
// owns the landings, the landing node kPeerId runs them). The node's identity can be laid down
// beforehand (kNodeId, with a key pair the fake backend knows), so that what it reports while it
// is built is accepted.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/job/job_fixture.hpp"
#include "velmora/model/velmora.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/runtime/log.hpp"

namespace velmora::model {

inline const std::string kNodeId = "5d1c7e2a-0b9f-4e83-a6d4-c3f2e1b0a987";

// The store files that every load writes, in the order they are opened ("mid.bin" first), with the
// fixture's file names of the groups and friends stores.
inline const std::vector<std::string> kStoreFiles{
    "mid.bin", "groups.bin", "launches.bin", "landings.bin", "friends.bin",
    "inbound_requests.bin", "pending_requests.bin", "accepted_requests.bin",
    "rejected_requests.bin", "friend_removals.bin", "group_invitations.bin",
    "group_requests.bin", "group_removals.bin", "owned_groups.bin", "parked_stops.bin",
    "job_images.bin"};

// The text of the E that call throws; a test failure, and "", when it throws none.
template <class E, class Call>
std::string error_text(Call call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "no error";
  return "";
}

// The error number of the OSError that call throws; a test failure, and 0, when it throws none.
template <class Call>
int os_error_number(Call call) {
  try {
    call();
  } catch (const utils::OSError& e) {
    return e.error_number();
  }
  ADD_FAILURE() << "no OSError";
  return 0;
}

class NodeFixture : public job::JobFixture {
 protected:
  NodeFixture();
  ~NodeFixture() override;

  // Settings on the fakes, with the store file names of kStoreFiles.
  NodeSettings settings() const;
  // A node built with settings and the given keepalive period.
  std::unique_ptr<Velmora> make_node(const NodeSettings& settings, std::int64_t keepalive = 30);
  std::unique_ptr<Velmora> make_node() { return make_node(settings()); }

  // Writes "priv.key", "pub.key" and "mid.bin" (kNodeId) of a key pair the backend knows.
  void lay_down_node_identity() const;

  // The messages logged on "velmora.model" since the fixture was made, without their levels.
  std::vector<std::string> model_log() const;
  // Whether something is at the name in the working folder.
  bool exists(const std::string& name) const;
  // The node's temporary folder, and the names in it but its marker, sorted.
  std::filesystem::path node_temp_dir() const { return work_ / kTempFolderName; }
  std::vector<std::string> node_temp_names() const;
  // The "status_type" of each status report the backend received, in order.
  std::vector<std::string> status_reports() const;

  // The node's device (kNodeId), with the key pair lay_down_node_identity writes.
  std::shared_ptr<device::LocalDevice> node_device() const;

  // Sends a package from the peer to the node; labels as Network::send_pkg takes them.
  static void send(networking::Network& peer, const std::optional<std::string>& subject,
                   const utils::Value& labels = utils::Value::object(),
                   const std::filesystem::path& attachment = {});
  // Takes every package waiting for the peer and removes their attachment folders: the summaries
  // of JobFixture::summaries.
  static std::vector<std::string> drain(networking::Network& peer);
  // The attachment folders of received packages left in the node's temporary folder.
  std::vector<std::string> attachments_left() const;
  // The messages logged on "velmora.model" at WARNING and above since the fixture was made.
  std::vector<std::string> warnings() const;
  // A folder named name in a folder of its own: testing::write_busybox_tar_job's job of steps,
  // and "input.txt" ("42\n"). Its image shares no layer with another test's.
  std::filesystem::path job_folder_named(std::string_view name, std::string_view steps);
  // Hands the containers and images of the landings to the janitor.
  void clean_up_landings(const job::Landings& landings);

  std::filesystem::path work_;  // the node's working folder, the current directory meanwhile
  utils::log::LogCapture log_{"velmora.model"};

 private:
  std::filesystem::path previous_directory_;
  std::vector<testing::ScopedFolder> job_folders_;
};

}  // namespace velmora::model
