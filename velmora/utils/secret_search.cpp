#include "velmora/utils/secret_search.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include "velmora/utils/error.hpp"
#include "velmora/utils/text/base64url.hpp"
#include "velmora/utils/text/hex.hpp"

namespace velmora::utils {
namespace {

constexpr std::size_t kWindow = SecretSearch::kWindow;
constexpr std::size_t kReadBytes = 64 * 1024;

// Hashes of windows: the polynomial of their bytes in kBase, modulo 2^64, which a scan rolls
// forward a byte at a time.
constexpr std::uint64_t kBase = 0x100000001B3;
constexpr std::uint64_t kBaseToWindow = [] {
  std::uint64_t power = 1;
  for (std::size_t i = 0; i < kWindow; ++i) power *= kBase;
  return power;
}();

std::uint64_t hash_of(std::string_view window) {
  std::uint64_t hash = 0;
  for (const char byte : window) hash = hash * kBase + static_cast<unsigned char>(byte);
  return hash;
}

// A bit a bucket of hashes, so that most bytes of a scan need no look-up: 2^20 bits (128 KiB)
// against some eight thousand windows of two keys, one byte in a hundred looked up (a search of
// a log ran at 70 MB/s with 2^18 bits, 100 MB/s with 2^20 or 2^21).
constexpr int kFilterBits = 20;
std::size_t bucket_of(std::uint64_t hash) {
  return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15) >> (64 - kFilterBits));
}

// What the text forms read of each byte: white space and colons are skipped (kSkipped), the
// standard base64 alphabet's two last letters are read as the URL alphabet's, every other byte
// as it is.
constexpr std::uint16_t kSkipped = 0x100;
constexpr std::array<std::uint16_t, 256> kTextReading = [] {
  std::array<std::uint16_t, 256> reading{};
  for (std::size_t byte = 0; byte < reading.size(); ++byte)
    reading[byte] = static_cast<std::uint16_t>(byte);
  for (const char skipped : {' ', '\t', '\n', '\r', '\v', '\f', ':'})
    reading[static_cast<unsigned char>(skipped)] = kSkipped;
  reading['+'] = '-';
  reading['/'] = '_';
  return reading;
}();

// The forms a part is looked for in: its bytes, its base64 (URL alphabet) at each of the three
// alignments it may have in a longer text (the groups holding bytes of the part only), and its
// hexadecimal in either case.
std::vector<std::string> forms_of(std::string_view part) {
  std::vector<std::string> forms{std::string(part)};
  for (std::size_t skip = 0; skip < 3; ++skip) {
    const std::size_t groups = (part.size() - skip) / 3;
    forms.push_back(base64url_encode(part.substr(skip, groups * 3)));
  }
  std::string hex = hex_digits(part);
  forms.push_back(hex);
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](char digit) { return static_cast<char>(std::toupper(digit)); });
  forms.push_back(std::move(hex));
  return forms;
}

// The last kWindow bytes of a stream and their hash, rolled forward a byte at a time.
class RollingWindow {
 public:
  // Takes byte in; true when the window is full and its hash may be a window's of the search.
  bool push(unsigned char byte, const std::vector<std::uint64_t>& filter) {
    const unsigned char out = ring_[next_];
    ring_[next_] = byte;
    next_ = next_ + 1 == kWindow ? 0 : next_ + 1;
    hash_ = hash_ * kBase + byte - out * kBaseToWindow;
    if (filled_ < kWindow) return ++filled_ == kWindow && may_match(filter);
    return may_match(filter);
  }

  std::uint64_t hash() const { return hash_; }

  // The window's bytes in order.
  std::string_view bytes(std::array<char, kWindow>& out) const {
    std::copy(ring_.begin() + next_, ring_.end(), out.begin());
    std::copy(ring_.begin(), ring_.begin() + next_, out.begin() + (kWindow - next_));
    return {out.data(), out.size()};
  }

 private:
  bool may_match(const std::vector<std::uint64_t>& filter) const {
    const std::size_t bucket = bucket_of(hash_);
    return (filter[bucket / 64] >> (bucket % 64)) & 1;
  }

  std::array<char, kWindow> ring_{};
  std::size_t next_ = 0;    // where the next byte goes: the oldest byte
  std::size_t filled_ = 0;  // bytes taken, up to kWindow
  std::uint64_t hash_ = 0;
};

}  // namespace

// One pass over a file's bytes, piece by piece: its bytes as they are, and as the text forms read
// them, each through a rolling window.
class SecretSearch::Scan {
 public:
  explicit Scan(const SecretSearch& search) : search_(search) {}

  // The name of the key a window of the stream, up to the end of piece, holds, or null.
  const std::string* take(std::string_view piece) {
    std::array<char, kWindow> window;
    for (const char byte : piece) {
      const auto raw = static_cast<unsigned char>(byte);
      if (raw_.push(raw, search_.filter_))
        if (const std::string* key = search_.key_of(raw_.hash(), raw_.bytes(window))) return key;
      const std::uint16_t read = kTextReading[raw];
      if (read != kSkipped && text_.push(static_cast<unsigned char>(read), search_.filter_))
        if (const std::string* key = search_.key_of(text_.hash(), text_.bytes(window)))
          return key;
    }
    return nullptr;
  }

 private:
  const SecretSearch& search_;
  RollingWindow raw_;
  RollingWindow text_;
};

SecretSearch::SecretSearch(const std::vector<KeySecret>& secrets)
    : filter_((std::size_t{1} << kFilterBits) / 64) {
  for (const KeySecret& secret : secrets) {
    const auto key = static_cast<std::uint32_t>(names_.size());
    names_.push_back(secret.name);
    for (const Bytes& part : secret.parts) {
      if (part.size() < kWindow) continue;
      for (std::string& form : forms_of(part.view())) {
        const auto text = static_cast<std::uint32_t>(texts_.size());
        for (std::size_t offset = 0; offset + kWindow <= form.size(); ++offset) {
          const std::uint64_t hash = hash_of(std::string_view(form).substr(offset, kWindow));
          windows_.push_back({hash, text, static_cast<std::uint32_t>(offset)});
          const std::size_t bucket = bucket_of(hash);
          filter_[bucket / 64] |= std::uint64_t{1} << (bucket % 64);
        }
        texts_.push_back(std::move(form));
        text_keys_.push_back(key);
      }
    }
  }
  std::sort(windows_.begin(), windows_.end());
}

const std::string* SecretSearch::key_of(std::uint64_t hash, std::string_view window) const {
  auto [first, last] = std::equal_range(windows_.begin(), windows_.end(), Window{hash, 0, 0});
  for (; first != last; ++first) {
    if (std::string_view(texts_[first->text]).substr(first->offset, kWindow) == window)
      return &names_[text_keys_[first->text]];
  }
  return nullptr;
}

std::optional<std::string> SecretSearch::find(std::string_view bytes) const {
  Scan scan(*this);
  if (const std::string* key = scan.take(bytes)) return *key;
  return std::nullopt;
}

std::optional<std::string> SecretSearch::find(int fd, std::uint64_t size,
                                              const std::string& path) const {
  Scan scan(*this);
  std::string piece(kReadBytes, '\0');
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(
        piece.size(), size - offset));
    const ssize_t got = ::pread(fd, piece.data(), wanted, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw OSError(errno, path);
    if (got == 0) break;  // the file is shorter now
    const std::string_view read(piece.data(), static_cast<std::size_t>(got));
    if (const std::string* key = scan.take(read)) return *key;
    offset += static_cast<std::uint64_t>(got);
  }
  return std::nullopt;
}

}  // namespace velmora::utils
