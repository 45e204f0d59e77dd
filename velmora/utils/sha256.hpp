#pragma once
// SHA-256 of bytes that come in pieces (a download as it streams), or of one text at once, as
// its 32 bytes or as lower-case hexadecimal digits. A Sha256 serves one thread; movable, not
// copyable.

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::utils {

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // The digest of everything given. The object is spent: a later call throws RuntimeError.
  Digest digest();
  // The same as 64 hexadecimal digits.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The 64 hexadecimal digits of the digest of bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace velmora::utils
