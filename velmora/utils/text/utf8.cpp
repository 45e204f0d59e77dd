/*
 * Writes one code point as 1 to 4 UTF-8 bytes, and bounds text by code points counted with
 * decode_utf8. utf8_prefix is the cut, and shortened adds "..." only when that cut dropped bytes.
 */
#include "velmora/utils/text/utf8.hpp"

namespace velmora::utils {

void append_utf8(std::string& out, char32_t cp) {
  // The range picks the byte count: for example, 0xE9 is below 0x800, so it is written as 0xC3
  // then 0xA9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) noexcept {
  std::size_t pos = 0;
  // A malformed byte advances pos by one and counts as one character, so a valid sequence is never
  // split.
  for (std::size_t n = 0; n < max_chars && pos < text.size(); ++n) decode_utf8(text, pos);
  return text.substr(0, pos);
}

std::string shortened(std::string_view text, std::size_t max_chars) {
  const std::string_view prefix = utf8_prefix(text, max_chars);
  std::string shown(prefix);
  // For example, a max_chars of 0 on non-empty text gives "...".
  if (prefix.size() < text.size()) shown += "...";
  return shown;
}

}  // namespace velmora::utils
