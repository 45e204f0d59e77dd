/*
 * SipHash-2-4 over a byte string, plus a per-process random key. siphash splits the input into
 * little-endian 64-bit words, feeds each one to State::take, and then folds in a final word
 * carrying the leftover bytes and the length. keyed_hash draws its key lazily from
 * std::random_device on its first call and reuses it afterwards.
 */
#include "velmora/utils/keyed_hash.hpp"

#include <bit>
#include <cstring>
#include <random>

namespace velmora::utils {
namespace {

struct Key {
  std::uint64_t k0;
  std::uint64_t k1;
};

const Key& process_key() {
  // Initialised once under C++ static-init rules, so concurrent first calls share one key.
  static const Key key = [] {
    std::random_device device;
    const auto draw = [&device] {
      // Each call to device() fills the low half of an expression; two such halves make one 64-bit
      // key word.
      return (std::uint64_t{device()} << 32) | std::uint64_t{device()};
    };
    return Key{draw(), draw()};
  }();
  return key;
}

std::uint64_t little_endian_word(const char* bytes) {
  std::uint64_t word = 0;
  // memcpy reads unaligned bytes without undefined behaviour. The byte swap on big-endian hosts
  // makes every platform read the same bytes as the same word.
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// The state of the four words, and its rounds.
struct State {
  std::uint64_t v0, v1, v2, v3;

  // One SipRound: add, rotate and xor across the four words.
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  // The per-word compression: the word is xored into v3, two rounds run (the "2" of 2-4), and then
  // the word is xored into v0.
  void take(std::uint64_t word) {
    v3 ^= word;
    round();
    round();
    v0 ^= word;
  }
};

}  // namespace

std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  // The four initial words are the algorithm's fixed constants xored with the key halves.
  State state{k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d, k0 ^ 0x6c7967656e657261,
              k1 ^ 0x7465646279746573};
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) state.take(little_endian_word(bytes.data() + at));
  // The last word: the bytes left, and the length's low byte at the top.
  std::uint64_t last = std::uint64_t{bytes.size() & 0xFF} << 56;
  for (std::size_t at = whole; at < bytes.size(); ++at)
    last |= std::uint64_t{static_cast<unsigned char>(bytes[at])} << (8 * (at - whole));
  state.take(last);
  // Finalisation: v2 is xored with 0xFF and four rounds follow (the "4" of 2-4).
  state.v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::uint64_t keyed_hash(std::string_view bytes) {
  const Key& key = process_key();
  return siphash(bytes, key.k0, key.k1);
}

}  // namespace velmora::utils
