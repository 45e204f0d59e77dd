#pragma once
// The local API's TLS identity: at every start a fresh RSA key and a self-signed certificate for
// localhost, written as PEM to "velmorad.crt" and "velmorad.key" in the working directory.
// One thread at a time.

#include <filesystem>
#include <utility>

#include "velmora/daemon/startup/written_file.hpp"
#include "velmora/utils/file_identity.hpp"
#include "velmora/utils/secret_search.hpp"

namespace velmora::daemon {

// The names of the certificate and the key in the working directory.
inline constexpr const char* kTlsCertFile = "velmorad.crt";
inline constexpr const char* kTlsKeyFile = "velmorad.key";

// The two files, owned: removed when the owner goes, the key first, each only while its name
// still stands for the file written (OwnedFile).
class TlsFiles {
 public:
  TlsFiles(OwnedFile cert_file, OwnedFile key_file, utils::KeySecret key_secret)
      : key_secret_(std::move(key_secret)),
        cert_file_(std::move(cert_file)),
        key_file_(std::move(key_file)) {}

  const std::filesystem::path& cert_file() const noexcept { return cert_file_.path(); }
  const std::filesystem::path& key_file() const noexcept { return key_file_.path(); }
  const utils::FileIdentity& key_identity() const noexcept { return key_file_.identity(); }
  // The key's secret parts, named "the local API's TLS key".
  const utils::KeySecret& key_secret() const noexcept { return key_secret_; }

 private:
  utils::KeySecret key_secret_;
  OwnedFile cert_file_;
  OwnedFile key_file_;  // last: removed first
};

// Makes the key (RSA, 2048 bits) and the certificate (X.509 v3, random serial below 2^63, valid
// 365 days from now, subject and issuer CN=localhost, O=Velmora, the one extension
// subjectAltName DNS:localhost, signed with SHA-256), each written to the working directory
// (write_owned, mode 0600), replacing files of that name. On a failure no file of this call is
// left, and the error (OSError, RuntimeError) is thrown.
TlsFiles make_ssl_context();

}  // namespace velmora::daemon
