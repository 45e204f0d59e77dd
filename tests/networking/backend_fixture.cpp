/*
 * Builds the fake outside parties shared by the networking tests and the helpers around them.
 * trusted_certificate makes a self-signed certificate, trusts it through VELMORA_CA_FILE and
 * points TMPDIR at a per-test directory, all before the fake identity provider and backend are
 * made from the same TLS files. OriginalTempDir captures the process's first TMPDIR and puts it
 * back when each fixture starts and ends. The two devices use key pairs made once per process, and
 * the backend is given both public keys. The name helpers list folders minus the entries belonging
 * to the fakes or the inbox records.
 */
#include "backend_fixture.hpp"

#include <algorithm>
#include <cstdlib>

namespace velmora::networking {
namespace {

// Sets VELMORA_CA_FILE and TMPDIR before the fakes exist, while the process has no other thread;
// and TZ, when unset, to the zone it stands for: unset, glibc sets its zone up again at every
// local time conversion (zip entries' times, here and in the fake backend), under a lock that
// ThreadSanitizer does not see.
testing::TlsFiles trusted_certificate(const testing::ScopedFolder& folder,
                                      const std::filesystem::path& temp_dir) {
  testing::TlsFiles files =
      testing::make_self_signed_certificate(folder.path(), "fakes", testing::TlsKey::ec_p256);
  ::setenv("VELMORA_CA_FILE", files.cert.c_str(), 1);
  // The directory must exist before TMPDIR points at it, or temporary files made under it would
  // fail.
  std::filesystem::create_directory(temp_dir);
  ::setenv("TMPDIR", temp_dir.c_str(), 1);
  ::setenv("TZ", ":/etc/localtime", 0);
  return files;
}

// The pair holds the private key first, but LocalDevice takes the public key before the private
// one, hence second then first.
std::shared_ptr<device::LocalDevice> make_device(
    const std::string& id,
    const std::pair<std::shared_ptr<const sealcraft::PrivateKey>,
                    std::shared_ptr<const sealcraft::PublicKey>>& keys) {
  return std::make_shared<device::LocalDevice>(utils::Bytes(std::string_view(id)), keys.second,
                                               keys.first);
}

void restore_temp_dir() {
  // The static is filled on the first call only, which comes from the first OriginalTempDir before
  // any fixture has set TMPDIR; later calls restore that value instead of reading it again.
  static const std::optional<std::string> original = [] {
    const char* set = std::getenv("TMPDIR");
    return set ? std::optional<std::string>(set) : std::nullopt;
  }();
  // When TMPDIR was unset at first, it is unset again rather than set to an empty string.
  if (original)
    ::setenv("TMPDIR", original->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace

std::vector<ReceivedPackage> waiting_packages(Network& client) {
  const testing::ScopedFolder folder("velmora-inbox-");
  PackageIntake intake(folder.path() / "inbox");
  std::vector<ReceivedPackage> packages;
  // Each received package is marked finished before the next receive. The loop ends only at a
  // ValidityError, taken as no package left; any other exception leaves the function, and the
  // folder goes with it.
  for (;;) {
    try {
      packages.push_back(intake.recv_pkg(client));
      intake.finished(packages.back().file);
    } catch (const ValidityError&) {
      return packages;  // nothing left
    }
  }
}

OriginalTempDir::OriginalTempDir() { restore_temp_dir(); }
OriginalTempDir::~OriginalTempDir() { restore_temp_dir(); }

const std::pair<std::shared_ptr<const sealcraft::PrivateKey>,
                std::shared_ptr<const sealcraft::PublicKey>>&
node_keys() {
  // Made on first use and kept for the whole process, so every test shares one node key pair;
  // peer_keys keeps a separate one.
  static const auto pair = sealcraft::make_keys();
  return pair;
}

const std::pair<std::shared_ptr<const sealcraft::PrivateKey>,
                std::shared_ptr<const sealcraft::PublicKey>>&
peer_keys() {
  static const auto pair = sealcraft::make_keys();
  return pair;
}

// Members are built in their declaration order in the header, so temp_dir_ is set before
// trusted_certificate uses it, and tls_ is ready before the fakes that take it.
BackendFixture::BackendFixture()
    : temp_dir_(folder_.path() / "tmp"),
      tls_(trusted_certificate(folder_, temp_dir_)),
      idp_(std::make_unique<testing::FakeIdentityProvider>(tls_)),
      backend_(tls_),
      device_(make_device(kDeviceId, node_keys())),
      peer_device_(make_device(kPeerId, peer_keys())) {
  idp_->set_refresh_token(kRefreshToken, kFirstToken);
  idp_->set_user(kFirstToken, kUser);
  // The backend knows both devices' public keys, so either node's client can be used against it.
  backend_.set_device_key(kDeviceId, node_keys().second);
  backend_.set_device_key(kPeerId, peer_keys().second);
}

std::unique_ptr<Network> BackendFixture::make_network() { return make_network(backend_.url()); }

// Passing std::nullopt hands Network no server URL at all.
std::unique_ptr<Network> BackendFixture::make_network(std::optional<std::string> server_url) {
  return std::make_unique<Network>(std::move(server_url), kRefreshToken, device_, idp_->url());
}

std::unique_ptr<Network> BackendFixture::make_peer_network() {
  return std::make_unique<Network>(backend_.url(), kRefreshToken, peer_device_, idp_->url());
}

// Compares the path exactly and keeps the order in which the requests were recorded.
std::vector<testing::RecordedRequest> BackendFixture::requests_to(const std::string& path) const {
  std::vector<testing::RecordedRequest> found;
  for (auto& request : backend_.server().requests())
    if (request.path == path) found.push_back(std::move(request));
  return found;
}

namespace {

// The names in folder, sorted, but for those skip passes over.
std::vector<std::string> names_in(const std::filesystem::path& folder,
                                  bool (*skip)(const std::string& name)) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (!skip(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> BackendFixture::temp_names() const {
  return names_in(temp_dir_, [](const std::string& name) {
    // Removes the fake backend's storage, so tests see only the temporary files left by the
    // client.
    return name.starts_with("velmora-fake-storage-");
  });
}

std::vector<std::string> BackendFixture::inbox_names() const {
  return names_in(inbox_.path(),
                  [](const std::string& name) { return RecordBook::own_file(name); });
}

}  // namespace velmora::networking
