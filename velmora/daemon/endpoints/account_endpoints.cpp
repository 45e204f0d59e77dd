#include "velmora/daemon/endpoints/account_endpoints.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/daemon/endpoints/kept_answer.hpp"
#include "velmora/daemon/endpoints/node_call.hpp"
#include "velmora/daemon/startup/tls_files.hpp"
#include "velmora/networking/network.hpp"
#include "velmora/networking/package/package_label.hpp"
#include "velmora/utils/bytes.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/file_descriptor.hpp"
#include "velmora/utils/file_identity.hpp"
#include "velmora/utils/runtime/clock.hpp"

namespace velmora::daemon {
namespace {

using model::Velmora;
using utils::string_to_result_json;

// The command-line client's login in the node's folder, which holds the node's refresh token.
constexpr const char* kClientTokenFile = "velmora-cli.token";

// The log file at path, opened once and checked on that descriptor before anything is asked of
// the backend, which is then sent what the descriptor reads: a path swapped after the check sends
// nothing else. It must be a regular file (a link to one included): a FIFO would hold the upload
// until something wrote to it (it opens at once, not waiting for a writer, and is refused), and a
// device such as /dev/zero has no length to send. Nor is it one of the secret files, by device
// and inode, whatever name or hard link reaches it: the key files the node read or wrote and the
// TLS key the daemon wrote (ApiState::set_tls_key), even renamed since, and the files at the
// secret files' names now, the client's login among them. Nor does it hold a private key's
// secret in any form (a copy, the PEM of it, a key pasted among other text), which is searched
// for last, through the whole file. OSError for a path that names nothing or cannot be read.
utils::FileDescriptor open_log_file(const std::string& path, const Velmora& node) {
  utils::FileDescriptor file;
  file.open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) throw utils::OSError(errno, path);
  if (!S_ISREG(info.st_mode))
    throw utils::ValueError("log file '" + path + "' is not a regular file");
  const auto is_at = [&info](const std::string& name) {
    struct stat named {};
    return ::stat(name.c_str(), &named) == 0 && named.st_dev == info.st_dev &&
           named.st_ino == info.st_ino;
  };
  // The node's key pair and the local API's TLS key, which every start writes anew.
  const model::NodeSettings& settings = node.settings();
  for (const std::string& key_file : {settings.priv_key_file, settings.pub_key_file,
                                      std::string(kTlsKeyFile)}) {
    if (is_at(key_file))
      throw utils::ValueError("log file '" + path + "' is the node's key file '" + key_file +
                              "': key files are never sent");
  }
  if (is_at(kClientTokenFile))
    throw utils::ValueError("log file '" + path + "' is the command-line client's login '" +
                            kClientTokenFile + "': its tokens are never sent");
  const utils::FileIdentity opened{info.st_dev, info.st_ino};
  for (const utils::FileIdentity& key_file : node.key_files())
    if (key_file == opened)
      throw utils::ValueError("log file '" + path + "' is one of the node's key files: key files "
                              "are never sent");
  if (const std::optional<std::string> key = node.key_search()->find(
          file.get(), static_cast<std::uint64_t>(info.st_size), path))
    throw utils::ValueError("log file '" + path + "' holds " + *key + ": keys are never sent");
  return file;
}

// Hands the file at the body's "log_path" to the backend's transfer service as a log, named
// "<user>-<device id>-<seconds since the epoch>.log". The file is streamed as it is sent.
std::string upload_log(Velmora& gobj, const utils::Value& body) {
  const std::string& log_path = body.at("log_path").get_ref<const std::string&>();
  networking::Network& network = *gobj.network();
  const std::string name =
      network.username() + "-" + utils::b2s(network.local_device()->uuid()) + "-" +
      networking::package::sent_time_text(utils::system_clock_seconds()) + ".log";
  const utils::FileDescriptor file = open_log_file(log_path, gobj);
  network._send_file(utils::Bytes(), utils::OpenFile{file.get(), log_path}, name, "1");
  return success_answer();
}

// Registers the node's device with the backend, unless the client is registered already. The
// answer follows the client's flag afterwards, which an unregistration at the same time clears.
std::string register_(Velmora& gobj, const utils::Value&) {
  networking::Network& network = *gobj.network();
  if (network.is_registered()) return string_to_result_json(true, 0, "Redundant registration");
  network.register_(*gobj.device());
  if (network.is_registered()) return success_answer();
  return string_to_result_json(false, -1, "Login failure");
}

std::string unregister(Velmora& gobj, const utils::Value&) {
  gobj.network()->unregister();
  return success_answer();
}

// The profiles of the devices in the client's table, in the order of the backend's last list.
// The answer is made once for each table and shared by the route's requests: the client replaces
// its table whole when the backend's list changes, and the answer over 10,000 devices is megabytes
// that take tens of milliseconds to write.
Endpoint getDeviceList() {
  using Table = std::shared_ptr<const networking::DeviceTable>;
  return [kept = std::make_shared<KeptAnswer<Table>>()](Velmora& gobj,
                                                        const utils::Value&) -> EndpointText {
    return kept->of(gobj.network()->devices(), [](const Table& table) {
      std::vector<std::string> profiles;
      profiles.reserve(table->size());
      for (const auto& [id, device] : *table) profiles.push_back(utils::answer_json(device.info()));
      return utils::string_to_result_json_list(
          true, 0, "success", "users_profiles",
          std::vector<std::string_view>(profiles.begin(), profiles.end()));
    });
  };
}

// The identity endpoints answer from the device the client holds, which a wipe of the user data
// does not replace.
std::string getMyUUID(Velmora& gobj, const utils::Value&) {
  return string_to_result_json(true, 0, "success", "myuuid",
                               utils::b2s(gobj.network()->local_device()->uuid()));
}

std::string getMyName(Velmora& gobj, const utils::Value&) {
  return string_to_result_json(true, 0, "success", "myname",
                               gobj.network()->local_device()->hostname());
}

std::string getCurrentUser(Velmora& gobj, const utils::Value&) {
  return string_to_result_json(true, 0, "success", "profile",
                               gobj.network()->local_device()->info());
}

}  // namespace

EndpointTable account_endpoints() {
  return {
      {"upload_log", upload_log},
      {"register", register_},
      {"getDeviceList", getDeviceList()},
      {"getMyUUID", getMyUUID},
      {"getMyName", getMyName},
      {"getCurrentUser", getCurrentUser},
      {"unregister", unregister},
  };
}

}  // namespace velmora::daemon
