/*
 * Builds and runs the node object: the constructor checks the poll intervals, probes the container
 * engine, sets up logging, loads the user data and wires the backend client, the friend and group
 * protocols, the job road and the package receiver over the same stores, then makes the update
 * threads without starting them. The key pair, device, key files and secret search sit behind
 * keys_mutex_, so they can be read from any thread. Shutdown waits for the package handlers before
 * the builds, under one shared deadline.
 */
#include "velmora/model/velmora.hpp"

#include <algorithm>
#include <utility>

#include "velmora/boxwright/engine_probe.hpp"
#include "velmora/model/log_levels.hpp"
#include "velmora/model/module_log.hpp"
#include "velmora/utils/runtime/log.hpp"
#include "velmora/utils/runtime/poll.hpp"
#include "velmora/utils/text/literal_text.hpp"

namespace velmora::model {
namespace {

// The libraries' loggers are held at WARNING from the start of the process, before any node is
// built, whatever level a node then configures.
[[maybe_unused]] const bool kLibraryLoggersHeld = (hold_library_loggers(), true);

// The settings, once each poll period is one a poll takes.
NodeSettings checked(NodeSettings settings, std::int64_t keepalive_interval) {
  // The keepalive interval is not part of the settings but is checked alongside them; settings_ is
  // the first member built, so an interval refused here stops construction before the engine probe
  // or any disk work.
  for (const auto& [name, seconds] : {std::pair{"file_query_interval", settings.file_query_interval},
                                      std::pair{"container_query_interval",
                                                settings.container_query_interval},
                                      std::pair{"device_list_interval",
                                                settings.device_list_interval},
                                      std::pair{"keepalive_interval", keepalive_interval}})
    utils::Poll::check_interval(static_cast<double>(seconds), name);
  return settings;
}

}  // namespace

Velmora::Velmora(std::string refresh_token, NodeSettings settings,
                 std::int64_t keepalive_interval, std::string identity_provider)
    : settings_(checked(std::move(settings), keepalive_interval)),
      keepalive_interval_(keepalive_interval),
      docker_is_running_(boxwright::is_awake()) {
  // An unset log file reaches configure_logging as an empty text; log_level throws for an unknown
  // level name.
  utils::log::configure_logging(log_level(settings_.log_level), settings_.log_file.value_or(""));
  LOG.info("Instantiating Velmora");
  if (docker_is_running_) {
    LOG.info("Docker is running!");
  } else {
    // Probed once for the node's life: an engine started later is not seen.
    LOG.warning("No container engine answered at DOCKER_HOST %s: friends' jobs will be rejected; "
                "restart velmorad once the engine runs",
                boxwright::engine_host());
  }
  // The folder is taken before the load, but it is cleared only after load_user_data, because
  // job_folders_in_use reads the landings store, which that load opens.
  temp_folder_.emplace(std::filesystem::absolute(kTempFolderName));
  load_user_data();
  temp_folder_->clear(job_folders_in_use(*landings_, *temp_folder_));
  // The client is handed the device of this first load and keeps it for its whole life.
  network_ = std::make_shared<networking::Network>(settings_.backend_url, std::move(refresh_token),
                                                   device(), std::move(identity_provider),
                                                   temp_folder_->path());
  // The protocols and the job road must exist before the receiver, because PackageHandlers refers
  // to each of them.
  friends_protocol_ = std::make_unique<FriendProtocol>(
      network_, FriendStores{*friends_, *inbound_requests_, *pending_requests_,
                             *accepted_requests_, *rejected_requests_, *friend_removals_});
  groups_protocol_ = std::make_unique<GroupProtocol>(
      network_, GroupStores{*groups_, *group_invitations_, *group_requests_, *group_removals_,
                            *owned_groups_});
  jobs_ = std::make_unique<JobRoad>(
      network_, JobStores{*launches_, *landings_, *friends_, *parked_stops_, *job_images_},
      *temp_folder_, settings_.results_folder, docker_is_running_, settings_.job_images,
      settings_.job_limits);
  receiver_ = std::make_unique<PackageReceiver>(
      PackageHandlers{*friends_protocol_, *groups_protocol_, *jobs_}, network_, device(),
      std::filesystem::absolute(networking::kInboxFolderName));
  // Binding needs network_, so it follows the client's construction; taking up unfinished work
  // follows the binding.
  bind_job_records();
  jobs_->take_up();
  create_threads();
}

Velmora::~Velmora() {
  // The members then go in reverse order: the polls end, the handlers are waited for, and the
  // builds under way; a build not yet begun does nothing, its landing stored as "Received".
  if (jobs_) jobs_->close();
}

void Velmora::start_threads() {
  // The resumed builds start before the polls, so they have begun even when the start below
  // throws.
  jobs_->start_resumed();
  try {
    threads_->start();
  } catch (const networking::NetworkError& refusal) {
    // Registered here, the device is known: any other refusal is the backend's own.
    if (network_->is_registered()) throw;
    // Unknown to the backend, the polls would only fail: the start is taken back.
    threads_->end();
    // The backend's code and message are joined and passed through log_text, which gives the
    // exception a single-line text.
    throw UnregisteredDevice(utils::log::log_text(utils::display_text(refusal.code()) + ": " +
                                                  utils::display_text(refusal.msg())));
  }
}

bool Velmora::wait_for_handlers(std::chrono::steady_clock::duration grace) const {
  // One deadline serves both waits. The handlers may use all of grace, and the builds get only
  // what is left, never less than zero. Example: with a 10 s grace and handlers idle after 7 s,
  // the builds get 3 s. When the handlers are still busy, && skips the build wait.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // The handlers first: they may start builds.
  return receiver_->handlers().wait_idle_for(grace) &&
         jobs_->builds().wait_idle_for(std::max(deadline - std::chrono::steady_clock::now(),
                                        std::chrono::steady_clock::duration::zero()));
}

bool Velmora::stop_handlers(std::chrono::steady_clock::duration grace) {
  if (wait_for_handlers(grace)) return true;
  // Reached only when handlers or builds are still left after the grace.
  receiver_->stopped();
  return false;
}

std::shared_ptr<const sealcraft::PublicKey> Velmora::pub_key() const {
  std::lock_guard lock(keys_mutex_);
  return pub_key_;
}

std::shared_ptr<const sealcraft::PrivateKey> Velmora::priv_key() const {
  std::lock_guard lock(keys_mutex_);
  return priv_key_;
}

std::vector<utils::FileIdentity> Velmora::key_files() const {
  std::lock_guard lock(keys_mutex_);
  return key_files_;
}

void Velmora::add_key_file(utils::FileIdentity file) {
  std::lock_guard lock(keys_mutex_);
  // Duplicates are found by a linear scan on equality, so each identity is stored once.
  if (std::find(key_files_.begin(), key_files_.end(), file) == key_files_.end())
    key_files_.push_back(file);
}

std::shared_ptr<const utils::SecretSearch> Velmora::key_search() const {
  std::lock_guard lock(keys_mutex_);
  return key_search_;
}

void Velmora::add_key_secret(utils::KeySecret secret) {
  std::lock_guard lock(keys_mutex_);
  // Two secrets count as the same when their parts match. A duplicate returns before anything is
  // rebuilt.
  const auto known = [&](const utils::KeySecret& other) { return other.parts == secret.parts; };
  if (std::any_of(key_secrets_.begin(), key_secrets_.end(), known)) return;
  key_secrets_.push_back(std::move(secret));
  // A new search object is built from every secret, so a caller still holding the previous pointer
  // keeps a fixed, unchanged search.
  key_search_ = std::make_shared<const utils::SecretSearch>(key_secrets_);
}

std::shared_ptr<device::LocalDevice> Velmora::device() const {
  std::lock_guard lock(keys_mutex_);
  return device_;
}

void Velmora::create_threads() {
  const auto seconds = [](std::int64_t interval) { return static_cast<double>(interval); };
  // The device-list and keepalive tasks and the status callback capture a copy of the client's
  // shared pointer, while the file-query and container-query tasks capture this.
  const std::shared_ptr<networking::Network> network = network_;
  std::vector<UpdateThreads::Task> tasks;
  tasks.push_back({"file-query", [this] { handle_received_files(); },
                   seconds(settings_.file_query_interval)});
  // The container poll exists only when the engine answered at construction, because the engine is
  // never probed again.
  if (docker_is_running_)
    tasks.push_back({"container-query",
                     [this] {
                       jobs_->stop_overdue_landings();
                       jobs_->handle_exited_containers();
                     },
                     seconds(settings_.container_query_interval)});
  tasks.push_back({"device-list", [network] { network->update_devices(); },
                   seconds(settings_.device_list_interval)});
  // Each keepalive pass reports the device as ONLINE again.
  tasks.push_back({"keepalive", [network] { network->set_status(device::DeviceStatus::ONLINE); },
                   seconds(keepalive_interval_)});
  // UpdateThreads gets the status-report callback it uses for its start, pause and kill reports.
  threads_ = std::make_unique<UpdateThreads>(
      std::move(tasks), [network](device::DeviceStatus status) { network->set_status(status); });
}

}  // namespace velmora::model
