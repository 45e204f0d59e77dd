/*
 * Wraps an OpenSSL digest context behind Sha256. The constructor allocates the context and sets it
 * up for SHA-256, update feeds it pieces in order, and digest finishes it once and marks it spent,
 * so any later update or digest throws RuntimeError. hex formats those 32 bytes, and sha256_hex
 * runs the three steps on one text.
 */
#include "velmora/utils/sha256.hpp"

#include <openssl/evp.h>

#include "velmora/utils/error.hpp"
#include "velmora/utils/text/hex.hpp"

namespace velmora::utils {

struct Sha256::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> digest{EVP_MD_CTX_new()};
  // Set only after a successful finish, and checked first by update and digest.
  bool spent = false;
};

// A failed allocation is caught here, so the other methods can use digest without checking it.
Sha256::Sha256() : context_(std::make_unique<Context>()) {
  if (!context_->digest || EVP_DigestInit_ex(context_->digest.get(), EVP_sha256(), nullptr) != 1)
    throw RuntimeError("SHA-256 could not be set up");
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (context_->spent || EVP_DigestUpdate(context_->digest.get(), bytes.data(), bytes.size()) != 1)
    throw RuntimeError("SHA-256 could not take more bytes");
}

Sha256::Digest Sha256::digest() {
  Digest digest{};
  unsigned int length = 0;
  // The length check rejects a finish that wrote fewer than all 32 bytes of Digest.
  if (context_->spent || EVP_DigestFinal_ex(context_->digest.get(), digest.data(), &length) != 1 ||
      length != digest.size())
    throw RuntimeError("SHA-256 could not be finished");
  context_->spent = true;
  return digest;
}

std::string Sha256::hex() {
  const Digest bytes = digest();
  return hex_digits({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

}  // namespace velmora::utils
