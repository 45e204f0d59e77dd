/*
 * Builds a JobRoad over stores kept in the working folder and takes it down again, so tests can
 * restart a node, feed it the packages waiting on the network and read its landings back. open()
 * makes the stores, clears temporary folders that no stored landing holds, binds stored records to
 * the one shared network and takes up the road; close() closes the road before letting it and the
 * stores go. Since the stores are reopened by file name, their records outlive restart(). The
 * destructor reads the landings before closing, and cleans up after it.
 */
#include "job_road_fixture.hpp"

#include "velmora/job/job_control.hpp"
#include "velmora/job/job_end.hpp"
#include "velmora/job/subjects.hpp"

namespace velmora::model {
namespace {

// The factory handed to each Store below as the default for its record set.
template <class T>
T empty() {
  return T();
}

// Records read back from a file are bound to the fixture's network before the road is given them.
template <class Records>
void bind_records(Store<Records>& store, const std::shared_ptr<networking::Network>& network) {
  store.with([&](Records& records) {
    for (const auto& [job_id, record] : records) record->bind(network);
  });
}

}  // namespace

JobRoadFixture::JobRoadFixture() {
  // The temporary folder and the network outlive restarts; open() only clears the folder.
  temp_folder_.emplace(std::filesystem::absolute(kTempFolderName));
  network_ = std::make_shared<networking::Network>(backend_.url(), networking::kRefreshToken,
                                                   node_device(), idp_->url(),
                                                   temp_folder_->path());
  open({});
}

JobRoadFixture::~JobRoadFixture() {
  const job::Landings left = landings_->snapshot();
  close();  // its builds have ended: the ids below are final
  clean_up_landings(left);
}

void JobRoadFixture::open(const RoadSettings& settings) {
  // The results folder must exist before the road is handed its path.
  std::filesystem::create_directories(settings.results_folder);
  launches_.emplace("launches.bin", empty<job::Launches>);
  landings_.emplace("landings.bin", empty<job::Landings>);
  // Comes after landings_ opens, so the folders of stored landings are spared.
  temp_folder_->clear(job_folders_in_use(*landings_, *temp_folder_));  // as a node's start does
  friends_.emplace("friends.bin", empty<DeviceIds>);
  parked_stops_.emplace("parked_stops.bin", empty<ParkedStopList>);
  job_images_.emplace("job_images.bin", empty<JobImageList>);
  bind_records(*launches_, network_);
  bind_records(*landings_, network_);
  road_ = std::make_unique<JobRoad>(
      network_, JobStores{*launches_, *landings_, *friends_, *parked_stops_, *job_images_},
      *temp_folder_, settings.results_folder, settings.engine_answered,
      settings.image_budget_bytes);
  road_->take_up();
}

void JobRoadFixture::close() {
  // The road goes first: it was built over the stores reset below.
  road_->close();
  road_.reset();
  launches_.reset();
  landings_.reset();
  friends_.reset();
  parked_stops_.reset();
  job_images_.reset();
}

void JobRoadFixture::restart(const RoadSettings& settings) {
  close();
  open(settings);
}

// Hands over every waiting package, then fails the test unless the builds they started end within
// limit.
void JobRoadFixture::deliver(std::chrono::seconds limit) {
  deliver_and_go_on();
  ASSERT_TRUE(road_->builds().wait_idle_for(limit));
}

void JobRoadFixture::deliver_and_go_on() {
  // Each package goes to one handler by subject; a package of any other subject only has its
  // attachment removed.
  for (const networking::ReceivedPackage& package : networking::waiting_packages(*network_)) {
    const utils::Value& label = package.label;
    const std::string subject = label.at("subject");
    const utils::Bytes origin = utils::s2b(label.at("origin").get<std::string>());
    const std::string job_id = label.at("job_id");
    if (subject == job::subject::kJobSubmission)
      road_->handle_job_submission(origin, job_id, label.at("job_name"), *package.attachment);
    else if (subject == job::subject::kJobUpdate)
      road_->handle_job_update(origin, job_id, label.at("status"), job::ending_of_label(label));
    else if (subject == job::subject::kJobResults)
      road_->handle_job_results(origin, job_id, *package.attachment);
    else if (package.attachment)
      std::filesystem::remove_all(*package.attachment);  // a control's folder is not used
    // Every package is also matched against each control row, once as a launch's subject and once
    // as a landing's.
    for (const job::ControlRow& row : job::kControls) {
      if (subject == row.launch_subject) road_->handle_control_launch(origin, job_id, row.control);
      if (subject == row.landing_subject)
        road_->handle_control_landing(origin, job_id, row.control);
    }
  }
}

std::shared_ptr<job::Lander> JobRoadFixture::landing(const std::string& job_id) {
  // A snapshot, so the Lander returned is the one held now; nullptr when no landing has that id.
  const job::Landings stored = landings_->snapshot();
  const auto found = stored.find(job_id);
  return found == stored.end() ? nullptr : found->second;
}

std::string JobRoadFixture::stored_status(const std::string& job_id) {
  // Reads the file afresh, so it shows what was written rather than the open store; "not stored"
  // when absent.
  const auto stored = Store<job::Landings>("landings.bin", empty<job::Landings>).snapshot();
  const auto found = stored.find(job_id);
  return found == stored.end() ? "not stored" : found->second->status();
}

}  // namespace velmora::model
