#pragma once
// Finds the secret parts of keys in a file, in each form a key is written in: the bytes as they
// are (DER), base64 of either alphabet at any alignment (PEM, JSON web keys) and hexadecimal of
// either case (a key printed as text), white space and colons anywhere in the two text forms. A
// file holds a key when it holds kWindow bytes in a row of one of these forms of one of the key's
// parts: a part cut across lines, wrapped in another container or quoted among other text is
// found too. Made once; const methods may be called from many threads at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/utils/bytes.hpp"

namespace velmora::utils {

// A key's secret parts (its secret numbers' bytes, big-endian) and how an answer names it.
struct KeySecret {
  std::string name;  // "the node's private key"
  std::vector<Bytes> parts;
};

class SecretSearch {
 public:
  // Bytes, or characters of a text form, in a row that make a match: 16 bytes of a part at least
  // (in hexadecimal), more than a guess or a coincidence ever produces.
  static constexpr std::size_t kWindow = 32;

  // Parts shorter than kWindow bytes are not looked for.
  explicit SecretSearch(const std::vector<KeySecret>& secrets);

  // The name of a key held in the first size bytes of the file open on fd, or none. The file is
  // read in bounded pieces with pread (its offset does not move); OSError naming path when it
  // cannot be read.
  std::optional<std::string> find(int fd, std::uint64_t size, const std::string& path) const;

  // The same over bytes in memory.
  std::optional<std::string> find(std::string_view bytes) const;

 private:
  class Scan;

  // A window of one of the texts, by the hash of its bytes.
  struct Window {
    std::uint64_t hash;
    std::uint32_t text;    // in texts_
    std::uint32_t offset;  // in that text
    bool operator<(const Window& other) const { return hash < other.hash; }
  };

  // The key of the window at the scan's window with this hash, or none.
  const std::string* key_of(std::uint64_t hash, std::string_view window) const;

  std::vector<std::string> names_;               // the keys' names
  std::vector<std::string> texts_;               // every form of every part
  std::vector<std::uint32_t> text_keys_;         // the key of each text, in names_
  std::vector<Window> windows_;                  // sorted by hash
  std::vector<std::uint64_t> filter_;            // a bit per hash bucket that holds a window
};

}  // namespace velmora::utils
