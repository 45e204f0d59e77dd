#pragma once
// A 64-bit digest of bytes under a key drawn once for the process (SipHash-2-4): what outside
// parties send cannot be made to collide with what they do not know, and a digest is a few tens
// of nanoseconds where a SHA-256 is several hundred. For sets of what was seen within this
// process only: digests differ from one run to the next. Safe from any thread.

#include <cstdint>
#include <string_view>

namespace velmora::utils {

// SipHash-2-4 of bytes under the key (k0, k1: its 16 bytes read as two little-endian words).
std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1);

// siphash under the process's key.
std::uint64_t keyed_hash(std::string_view bytes);

}  // namespace velmora::utils
