/*
 * Sets up each test's node environment. The constructor makes a "work" folder inside the fixture's
 * scoped folder, moves the process's current directory into it and gives the fake backend the
 * node's public key; the destructor moves back. One key pair is shared by the whole process, so
 * the files from lay_down_node_identity, node_device and the backend's record for kNodeId always
 * agree. The remaining helpers read back what the node left behind: captured log records, entries
 * of its temporary folder, backend requests and packages waiting for a peer.
 */
#include "node_fixture.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "testing/files/job_folder.hpp"
#include "velmora/sealcraft/keys.hpp"
#include "velmora/utils/text/json_parse.hpp"

namespace velmora::model {
namespace {

// Made on the first call and kept in a function-local static, so every fixture in the process
// reuses the same pair.
const std::pair<std::shared_ptr<const sealcraft::PrivateKey>,
                std::shared_ptr<const sealcraft::PublicKey>>&
node_identity_keys() {
  static const auto pair = sealcraft::make_keys();
  return pair;
}

// Binary mode writes the key bytes unchanged. A file that cannot be opened is not reported.
void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

// previous_directory_ is read before the constructor body changes directory, so the destructor can
// restore it.
NodeFixture::NodeFixture()
    : work_(folder_.path() / "work"), previous_directory_(std::filesystem::current_path()) {
  std::filesystem::create_directory(work_);
  // From here on, relative names such as "groups.bin" or "results" resolve inside work_, for the
  // whole process.
  std::filesystem::current_path(work_);
  backend_.set_device_key(kNodeId, node_identity_keys().second);
}

NodeFixture::~NodeFixture() { std::filesystem::current_path(previous_directory_); }

NodeSettings NodeFixture::settings() const {
  NodeSettings settings;
  settings.groups_file = "groups.bin";
  settings.friends_file = "friends.bin";
  settings.backend_url = backend_.url();
  return settings;
}

std::unique_ptr<Velmora> NodeFixture::make_node(const NodeSettings& settings,
                                                std::int64_t keepalive) {
  return std::make_unique<Velmora>(networking::kRefreshToken, settings, keepalive, idp_->url());
}

void NodeFixture::lay_down_node_identity() const {
  write_file(work_ / "priv.key", node_identity_keys().first->export_().view());
  write_file(work_ / "pub.key", node_identity_keys().second->export_().view());
  write_file(work_ / "mid.bin", kNodeId);
}

std::vector<std::string> NodeFixture::model_log() const {
  std::vector<std::string> messages;
  for (const auto& record : log_.records()) messages.push_back(record.message);
  return messages;
}

bool NodeFixture::exists(const std::string& name) const {
  // symlink_status makes a dangling symlink count as present.
  return std::filesystem::exists(std::filesystem::symlink_status(work_ / name));
}

std::vector<std::string> NodeFixture::node_temp_names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(node_temp_dir()))
    if (entry.path().filename() != ".node") names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> NodeFixture::status_reports() const {
  std::vector<std::string> reports;
  for (const auto& request : requests_to("/lobby/selfstatus"))
    reports.push_back(utils::parse_json(request.body).value("status_type", ""));
  return reports;
}

std::shared_ptr<device::LocalDevice> NodeFixture::node_device() const {
  return std::make_shared<device::LocalDevice>(utils::Bytes(std::string_view(kNodeId)),
                                               node_identity_keys().second,
                                               node_identity_keys().first);
}

void NodeFixture::send(networking::Network& peer, const std::optional<std::string>& subject,
                       const utils::Value& labels, const std::filesystem::path& attachment) {
  // The package is addressed to kNodeId. Note that subject and labels come in a different order
  // here than send_pkg takes them.
  peer.send_pkg(kNodeId, subject, attachment, labels);
}

std::vector<std::string> NodeFixture::drain(networking::Network& peer) {
  const auto packages = packages_for(peer);
  for (const auto& package : packages)
    if (package.attachment) std::filesystem::remove_all(*package.attachment);
  return summaries(packages);
}

std::vector<std::string> NodeFixture::attachments_left() const {
  std::vector<std::string> left;
  for (std::string& name : node_temp_names())
    if (name.starts_with("velmora-attachment-")) left.push_back(std::move(name));
  return left;
}

std::vector<std::string> NodeFixture::warnings() const {
  std::vector<std::string> found;
  for (const auto& record : log_.records())
    if (record.level >= utils::log::kWarning) found.push_back(record.message);
  return found;
}

std::filesystem::path NodeFixture::job_folder_named(std::string_view name,
                                                    std::string_view steps) {
  // The "velmora.test=" label with a fresh id keeps this image's layers unshared. The ScopedFolder
  // stays alive in job_folders_ until the fixture ends.
  const std::filesystem::path folder = testing::write_busybox_tar_job(
      job_folders_.emplace_back().path() / "jobs" / name, "velmora.test=" + job::Job::_make_id(),
      steps);
  std::ofstream(folder / "input.txt") << "42\n";
  return folder;
}

void NodeFixture::clean_up_landings(const job::Landings& landings) {
  for (const auto& [job_id, lander] : landings) {
    // A lander hands over only the ids it has, so a landing that never built a container or image
    // adds nothing.
    if (const auto id = lander->cntr_id()) janitor_.container(*id);
    if (const auto id = lander->img_id()) janitor_.image(*id);
  }
}

}  // namespace velmora::model
