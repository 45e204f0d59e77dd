// The keyed digest: SipHash-2-4 as published, under a key of the process's own.
#include "velmora/utils/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmora::utils {
namespace {

// The published vectors: key 00 01 .. 0f, messages 00 01 .. (n-1).
TEST(KeyedHash, IsSipHash24) {
  const std::uint64_t k0 = 0x0706050403020100, k1 = 0x0f0e0d0c0b0a0908;
  const std::pair<std::size_t, std::uint64_t> vectors[] = {
      {0, 0x726fdb47dd0e0e31}, {7, 0xab0200f58b01d137}, {8, 0x93f5f5799a932462},
      {15, 0xa129ca6149be45e5}, {63, 0x958a324ceb064572}};
  for (const auto& [length, digest] : vectors) {
    std::string message(length, '\0');
    for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<char>(i);
    EXPECT_EQ(siphash(message, k0, k1), digest) << length << " bytes";
  }
  EXPECT_EQ(keyed_hash("entry"), keyed_hash("entry"));
  EXPECT_NE(keyed_hash("entry"), siphash("entry", 0, 0));
  EXPECT_NE(keyed_hash("entry"), keyed_hash("entrz"));
}

}  // namespace
}  // namespace velmora::utils
