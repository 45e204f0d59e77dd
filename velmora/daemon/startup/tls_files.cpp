/*
 * Generates an RSA key, builds a self-signed localhost certificate from it, and serialises both to
 * PEM in memory. It then writes them to the working directory as owned files and wraps them
 * together with the key's secret parts. Each OpenSSL object is held by a unique_ptr with its
 * matching free function, so a throw from check at any step releases what was made so far. The
 * certificate is written before the key; if a later step throws, the destructors of the OwnedFile
 * locals already made remove those files.
 */
#include "velmora/daemon/startup/tls_files.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/sealcraft/keys.hpp"
#include "velmora/utils/bytes.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::daemon {
namespace {

// 365 days times 86400 seconds per day gives 31536000.
constexpr long kValiditySeconds = 31536000;  // 365 days

// Freer turns a C free function into an empty deleter type, so each unique_ptr carries no function
// pointer.
template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* pointer) const { Free(pointer); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;
using Memory = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw utils::RuntimeError(std::string("making the TLS certificate: ") + what + " failed");
}

// A serial number from the OpenSSL random generator: positive and below 2^63.
void set_random_serial(X509* certificate) {
  std::uint64_t serial = 0;
  // The right shift clears the top bit, keeping the serial below 2^63; all ones gives 2^63-1. A
  // draw that ends up zero is redrawn, which keeps the serial positive.
  while (serial == 0) {
    check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1,
          "drawing the serial number");
    serial >>= 1;
  }
  check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate), serial) == 1,
        "setting the serial number");
}

void set_name(X509_NAME* name) {
  // The length -1 makes OpenSSL take each value as NUL-terminated text. CN is added before O.
  for (const auto& [field, value] : {std::pair{"CN", "localhost"}, std::pair{"O", "Velmora"}})
    check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value), -1, -1, 0) == 1,
          "setting a name");
}

Certificate self_signed_certificate(EVP_PKEY* key) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  check(X509_set_version(certificate.get(), X509_VERSION_3) == 1, "setting the version");
  set_random_serial(certificate.get());
  // notBefore is set to now and notAfter to now plus kValiditySeconds.
  check(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) != nullptr, "not before");
  check(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds) != nullptr,
        "not after");
  set_name(X509_get_subject_name(certificate.get()));
  // The subject must be filled first, because it is copied as the issuer of this self-signed
  // certificate.
  check(X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get())) == 1,
        "setting the issuer");
  Extension alt_name(X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "DNS:localhost"));
  // When alt_name is null, the && stops before X509_add_ext is called, and check throws.
  check(alt_name && X509_add_ext(certificate.get(), alt_name.get(), -1) == 1,
        "adding the subject alternative name");
  check(X509_set_pubkey(certificate.get(), key) == 1, "setting the public key");
  // Signing comes after every field and the public key are set, so that the signature covers all
  // of them.
  check(X509_sign(certificate.get(), key, EVP_sha256()) > 0, "signing");
  return certificate;
}

std::string pem_text(const std::function<int(BIO*)>& write) {
  Memory memory(BIO_new(BIO_s_mem()));
  // write must return 1; a null BIO fails the check before write is called.
  check(memory && write(memory.get()) == 1, "writing PEM");
  char* data = nullptr;
  // The mem BIO's data is not NUL-terminated, so exactly size bytes are copied before memory frees
  // the buffer.
  const long size = BIO_get_mem_data(memory.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The key's secret parts, as the node's own key gives them.
std::vector<utils::Bytes> secret_parts(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  // i2d_PrivateKey allocates der. It is wiped and freed once its bytes are copied.
  const int length = i2d_PrivateKey(key, &der);
  check(length > 0, "encoding the key");
  const utils::Bytes bytes(std::string_view(reinterpret_cast<char*>(der),
                                            static_cast<std::size_t>(length)));
  OPENSSL_clear_free(der, static_cast<std::size_t>(length));
  // The DER is imported through sealcraft so that the secret parts come in the node's own key
  // format.
  return sealcraft::PrivateKey::import_key(bytes)->secret_parts();
}

}  // namespace

TlsFiles make_ssl_context() {
  Key key(EVP_RSA_gen(2048));
  check(key != nullptr, "generating the key");
  const Certificate certificate = self_signed_certificate(key.get());
  const std::string cert_pem =
      pem_text([&](BIO* out) { return PEM_write_bio_X509(out, certificate.get()); });
  const std::string key_pem = pem_text([&](BIO* out) {
    return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });

  // The folder is the working directory at the time of the call, and write_owned is used with its
  // default mode.
  const std::filesystem::path folder = std::filesystem::current_path();
  OwnedFile cert_file = write_owned(folder, kTlsCertFile, cert_pem);
  OwnedFile key_file = write_owned(folder, kTlsKeyFile, key_pem);
  // secret_parts runs after both files exist. If it throws, cert_file and key_file are destroyed,
  // which removes both files.
  return TlsFiles(std::move(cert_file), std::move(key_file),
                  {"the local API's TLS key", secret_parts(key.get())});
}

}  // namespace velmora::daemon
