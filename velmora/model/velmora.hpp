#pragma once
// The node object: the interface through which the local server communicates with the backend.
// It holds the node's key pair, device and persisted user data (the stores and the results folder,
// in the working directory), its one backend client, its friend and group protocols, its job
// road, the receiving end of its packages and its update threads. One node object lives in a
// process at a time.
//
// Every member may be called from any thread once the constructor has returned, except the thread
// operations and refresh_user_data from inside a pass of the node's own polls or a handler. The
// destructor ends the update threads, then waits for every handler and for the builds under way;
// a process that must end sooner ends the threads and waits with a limit (end_threads,
// wait_for_handlers), and leaves without the destructor when work is left.
//
// Crash safety: the landings store says where each landing is on its way, a launch is stored
// before its package goes, and a package is acknowledged only once the inbox keeps it. A node
// killed at any moment and started again in the same folder takes every unfinished landing and
// package up, or ends a landing with a failure status reported to its owner.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/device/local_device.hpp"
#include "velmora/model/bounds.hpp"
#include "velmora/model/friends/friend_protocol.hpp"
#include "velmora/model/groups/group_protocol.hpp"
#include "velmora/model/handler_threads.hpp"
#include "velmora/model/jobs/job_road.hpp"
#include "velmora/model/key_files.hpp"
#include "velmora/model/node_settings.hpp"
#include "velmora/model/packages/package_receiver.hpp"
#include "velmora/model/received_folder.hpp"
#include "velmora/model/stores.hpp"
#include "velmora/model/temp_folder.hpp"
#include "velmora/model/update_threads.hpp"
#include "velmora/networking/network.hpp"
#include "velmora/sealcraft/keys.hpp"
#include "velmora/utils/http/identity_provider_site.hpp"
#include "velmora/utils/secret_search.hpp"

namespace velmora::model {

// A start of the update threads that the backend refused because it does not know the device: it
// refused the online report while this process had not registered the device (as on a device's
// first start). Its text is the backend's code and message, on one line.
class UnregisteredDevice : public utils::RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

class Velmora {
 public:
  // Builds the node in the working directory: probes the engine once, configures logging once per
  // process, takes the temporary folder, loads or makes the user data, builds the backend client,
  // the protocols and the job road, takes the inbox, and takes up what an earlier run left
  // unfinished (jobs/job_road_take_up.cpp); the update threads are made, not started. Throws
  // ValueError for an interval not positive, KeyError for an unknown log level, RuntimeError when
  // another node holds the folder, and what any step throws; what was written to disk by then
  // stays.
  Velmora(std::string refresh_token, NodeSettings settings = {}, std::int64_t keepalive_interval = 30,
          std::string identity_provider = utils::identity_provider_url());
  ~Velmora();

  Velmora(const Velmora&) = delete;
  Velmora& operator=(const Velmora&) = delete;

  const NodeSettings& settings() const noexcept { return settings_; }
  std::int64_t keepalive_interval() const noexcept { return keepalive_interval_; }
  // Whether the engine answered the probe at construction: never probed again.
  bool docker_is_running() const noexcept { return docker_is_running_; }

  // The key pair and device of the last load of the user data; a wipe replaces them with objects
  // made from the same files. The client keeps the device of the first load.
  std::shared_ptr<const sealcraft::PublicKey> pub_key() const;
  std::shared_ptr<const sealcraft::PrivateKey> priv_key() const;
  // Every key file the node has read or written or was given, by identity: under whatever name it
  // has now.
  std::vector<utils::FileIdentity> key_files() const;
  // Adds another secret file of the process (the local API's TLS key) to key_files().
  void add_key_file(utils::FileIdentity file);
  // What finds the secrets of every private key the node has loaded or was given in a file's
  // bytes, whatever file holds them: remade at each key added, shared by the callers meanwhile.
  std::shared_ptr<const utils::SecretSearch> key_search() const;
  // Adds a key's secret (the local API's TLS key) to what key_search() finds, unless one of the
  // same parts is there already.
  void add_key_secret(utils::KeySecret secret);
  std::shared_ptr<device::LocalDevice> device() const;

  // The stores, each the same object for the node's life ("mid.bin" is never written back).
  Store<utils::Bytes>& machine_id() noexcept { return *machine_id_; }
  Store<Groups>& groups() noexcept { return *groups_; }
  Store<job::Launches>& launches() noexcept { return *launches_; }
  Store<job::Landings>& landings() noexcept { return *landings_; }
  Store<DeviceIds>& friends() noexcept { return *friends_; }
  Store<DeviceIds>& inbound_requests() noexcept { return *inbound_requests_; }
  Store<DeviceIds>& pending_requests() noexcept { return *pending_requests_; }
  Store<DeviceIds>& accepted_requests() noexcept { return *accepted_requests_; }
  Store<DeviceIds>& rejected_requests() noexcept { return *rejected_requests_; }
  Store<DeviceIds>& friend_removals() noexcept { return *friend_removals_; }
  Store<GroupEntries>& group_invitations() noexcept { return *group_invitations_; }
  Store<GroupEntries>& group_requests() noexcept { return *group_requests_; }
  Store<GroupNames>& group_removals() noexcept { return *group_removals_; }
  Store<GroupNames>& owned_groups() noexcept { return *owned_groups_; }
  Store<ParkedStopList>& parked_stops() noexcept { return *parked_stops_; }

  const std::shared_ptr<networking::Network>& network() const noexcept { return network_; }
  const UpdateThreads& update_threads() const noexcept { return *threads_; }
  // The threads on which received packages are handled (at most kHandlerThreads), and those on
  // which landings are built and started (at most kConcurrentBuilds).
  const HandlerThreads& handlers() const noexcept { return receiver_->handlers(); }
  const HandlerThreads& builds() const noexcept { return jobs_->builds(); }
  // What takes the packages and drives the inbox, where each package taken from the backend is
  // kept until its handler has ended: for what reads the inbox's records.
  networking::PackageIntake& intake() noexcept { return receiver_->intake(); }
  // The friend protocol over the six friend sets, and the group protocol over the five group
  // stores: the operations the local API calls, and the handlers of their packages.
  FriendProtocol& friend_protocol() noexcept { return *friends_protocol_; }
  GroupProtocol& group_protocol() noexcept { return *groups_protocol_; }
  // The job road over the launches and landings: the job operations the local API calls, the
  // handlers of the job packages, the builds and the watch over the landings' containers.
  JobRoad& job_road() noexcept { return *jobs_; }

  // Wipes the user data (the stores and the results folder; the key pair and machine id stay),
  // with the update threads paused meanwhile and no friend or group step under way. The first
  // failure ends it there, the threads left paused: OSError for a store file or the results
  // folder missing, what the load or a status report throws.
  void refresh_user_data();

  // Start, pause, unpause or kill the update threads, with the status report that follows
  // (UpdateThreads). kill_threads returns once every poll has ended; a start_threads after it
  // starts new polls. The first start_threads also starts the builds of the landings that the
  // node's start resumed. A start whose online report the backend refuses while this process has
  // not registered the device ends the polls again and throws UnregisteredDevice.
  void start_threads();
  void pause_threads() { threads_->pause(); }
  void unpause_threads() { threads_->unpause(); }
  void kill_threads() { threads_->kill(); }
  bool threads_started() const noexcept { return threads_->started(); }
  // Ends the update threads as kill_threads does, with no status report: the process is ending.
  // A build not yet begun then does nothing, its landing left stored for the next start.
  void end_threads() {
    jobs_->close();
    threads_->end();
  }
  // Waits up to grace until no package handler and no build runs or waits; true when none is
  // left.
  bool wait_for_handlers(std::chrono::steady_clock::duration grace) const;
  // The process ends, its update threads ended: waits for the handlers and builds as
  // wait_for_handlers does, and when some are left, records that the package handlers at work,
  // and any that begins from now on, are cut off by a stop, no death of theirs; whether none is
  // left.
  bool stop_handlers(std::chrono::steady_clock::duration grace);

  // Empty the launches (landings) in place and write the store; nothing else is touched.
  void clear_launch_history();
  void clear_landing_history();

  // The file-query poll's pass (PackageReceiver::pass).
  void handle_received_files() { receiver_->pass(); }

 private:
  // Loads or makes the key pair, the machine id, the device, the stores and the results folder,
  // in this order; stores already open are reloaded in place, and the records they read back are
  // bound to the client when there is one.
  void load_user_data();
  // refresh_user_data's work, while the polls are paused and the friends and groups locks are
  // held.
  void wipe_user_data();
  // Binds every stored launch and landing to the node's client.
  void bind_job_records();
  void create_threads();

  const NodeSettings settings_;
  const std::int64_t keepalive_interval_;
  const bool docker_is_running_;

  mutable std::mutex keys_mutex_;  // guards the six fields below, the first three replaced at
                                   // each load
  std::shared_ptr<const sealcraft::PublicKey> pub_key_;
  std::shared_ptr<const sealcraft::PrivateKey> priv_key_;
  std::shared_ptr<device::LocalDevice> device_;
  std::vector<utils::FileIdentity> key_files_;  // grows at each file met or added, never shrinks
  std::vector<utils::KeySecret> key_secrets_;   // likewise, of each key loaded or added
  std::shared_ptr<const utils::SecretSearch> key_search_ =  // of key_secrets_
      std::make_shared<const utils::SecretSearch>(key_secrets_);

  // Opened by the first load, in this order, and kept.
  std::optional<Store<utils::Bytes>> machine_id_;
  std::optional<Store<Groups>> groups_;
  std::optional<Store<job::Launches>> launches_;
  std::optional<Store<job::Landings>> landings_;
  std::optional<Store<DeviceIds>> friends_;
  std::optional<Store<DeviceIds>> inbound_requests_;
  std::optional<Store<DeviceIds>> pending_requests_;
  std::optional<Store<DeviceIds>> accepted_requests_;
  std::optional<Store<DeviceIds>> rejected_requests_;
  std::optional<Store<DeviceIds>> friend_removals_;
  std::optional<Store<GroupEntries>> group_invitations_;
  std::optional<Store<GroupEntries>> group_requests_;
  std::optional<Store<GroupNames>> group_removals_;
  std::optional<Store<GroupNames>> owned_groups_;
  std::optional<Store<ParkedStopList>> parked_stops_;
  std::optional<Store<JobImageList>> job_images_;  // not user data: a wipe keeps it

  std::optional<TempFolder> temp_folder_;  // taken before the first load, for the node's life
  std::shared_ptr<networking::Network> network_;
  std::unique_ptr<FriendProtocol> friends_protocol_;  // over the friend stores and network_
  std::unique_ptr<GroupProtocol> groups_protocol_;    // over the group stores and network_
  // Over the job stores and network_; its builds are waited for after the handlers, which add
  // to them.
  std::unique_ptr<JobRoad> jobs_;
  // Over the protocols, the job road and network_; its handlers are waited for once the polls
  // have ended.
  std::unique_ptr<PackageReceiver> receiver_;
  std::unique_ptr<UpdateThreads> threads_;  // last: its polls end before the rest goes
};

}  // namespace velmora::model
