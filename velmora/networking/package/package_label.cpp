/*
 * Builds a sent package's label and decodes a received one. read_label chooses UTF-8, UTF-16 or
 * UTF-32 from the first bytes, converts wide text to UTF-8 one code point at a time, then parses
 * the JSON once; sender_named reads the origin back out.
 */
#include "velmora/networking/package/package_label.hpp"

#include <charconv>
#include <cstdint>

#include "velmora/utils/error.hpp"
#include "velmora/utils/text/json_parse.hpp"
#include "velmora/utils/text/utf8.hpp"

namespace velmora::networking::package {
namespace {

using utils::Value;

struct WideEncoding {
  std::size_t unit;  // 2 or 4 bytes
  bool big_endian;
  std::size_t bom;   // bytes of byte-order mark to skip
};

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

// The encoding of JSON bytes as their first bytes show it; none for UTF-8. A text in ASCII
// starts with an ASCII character, so its zero bytes tell UTF-16 and UTF-32 and their byte order.
std::optional<WideEncoding> wide_encoding(std::string_view b) {
  using namespace std::string_view_literals;
  // The four-byte marks are tested before the two-byte ones, since the UTF-32 little-endian mark
  // begins with the UTF-16 little-endian one.
  if (starts_with(b, "\xFF\xFE\0\0"sv)) return WideEncoding{4, false, 4};
  if (starts_with(b, "\0\0\xFE\xFF"sv)) return WideEncoding{4, true, 4};
  if (starts_with(b, "\xFF\xFE"sv)) return WideEncoding{2, false, 2};
  if (starts_with(b, "\xFE\xFF"sv)) return WideEncoding{2, true, 2};
  if (b.size() >= 4) {
    // With no mark, zeros around the first character tell the form: a leading zero then a non-zero
    // byte means UTF-16 big-endian, two leading zeros UTF-32 big-endian.
    if (b[0] == 0) return b[1] ? WideEncoding{2, true, 0} : WideEncoding{4, true, 0};
    // Non-zero then zero: UTF-16 little-endian if either of the next two bytes is non-zero, else
    // UTF-32 little-endian.
    if (b[1] == 0) return b[2] || b[3] ? WideEncoding{2, false, 0} : WideEncoding{4, false, 0};
  } else if (b.size() == 2) {
    if (b[0] == 0) return WideEncoding{2, true, 0};
    if (b[1] == 0) return WideEncoding{2, false, 0};
  }
  return std::nullopt;
}

std::uint32_t unit_at(std::string_view bytes, std::size_t at, const WideEncoding& encoding) {
  std::uint32_t unit = 0;
  for (std::size_t i = 0; i < encoding.unit; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[at + i]);
    // Bytes 12 34 as UTF-16 give 0x1234 big-endian and 0x3412 little-endian.
    unit |= static_cast<std::uint32_t>(byte)
            << (8 * (encoding.big_endian ? encoding.unit - 1 - i : i));
  }
  return unit;
}

std::string utf8_of_wide(std::string_view bytes, const WideEncoding& encoding) {
  bytes.remove_prefix(encoding.bom);
  const auto fail = [&](const char* what) -> std::string {
    throw utils::ValueError(std::string("label is not valid UTF-") +
                            (encoding.unit == 2 ? "16" : "32") + ": " + what);
  };
  // Checked after the mark is skipped; a length that is not a multiple of the unit is refused
  // before any unit is decoded.
  if (bytes.size() % encoding.unit != 0) return fail("truncated");
  std::string text;
  text.reserve(bytes.size() / encoding.unit);
  for (std::size_t at = 0; at < bytes.size(); at += encoding.unit) {
    std::uint32_t cp = unit_at(bytes, at, encoding);
    // A high surrogate joins the next unit only when that unit exists and is a low surrogate; e.g.
    // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (encoding.unit == 2 && cp >= 0xD800 && cp <= 0xDBFF && at + 2 < bytes.size()) {
      const std::uint32_t low = unit_at(bytes, at + 2, encoding);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    // An unpaired surrogate, or a UTF-32 unit above 0x10FFFF, is refused rather than encoded.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return fail("no code point");
    utils::append_utf8(text, static_cast<char32_t>(cp));
  }
  return text;
}

}  // namespace

Value make_label(const std::string& origin, const std::optional<std::string>& dest,
                 const std::optional<std::string>& subject, const std::string& sent_time,
                 const Value& labels) {
  Value label = {{"origin", origin},
                 {"dest", dest ? Value(*dest) : Value(nullptr)},
                 {"subject", subject ? Value(*subject) : Value(nullptr)},
                 {"sent_time", sent_time}};
  for (const auto& [key, value] : labels.items()) label[key] = value;
  return label;
}

std::string sent_time_text(double seconds) {
  char digits[400];  // the longest fixed form of a double, with room to spare
  const auto result = std::to_chars(digits, digits + sizeof digits, seconds,
                                    std::chars_format::fixed);
  std::string text(digits, result.ptr);
  // to_chars writes a whole value such as 1700000000 with no point, so ".0" is added then.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

Value read_label(std::string_view bytes) {
  if (const auto encoding = wide_encoding(bytes)) return utils::parse_json(utf8_of_wide(bytes, *encoding));
  return utils::parse_json(bytes);  // the parser skips a UTF-8 byte-order mark
}

std::string sender_named(const utils::Value& label) {
  // find is called only on an object; end() otherwise stands for no origin, and an origin that is
  // not a string also falls back to the default.
  const auto origin = label.is_object() ? label.find("origin") : label.end();
  return label.is_object() && origin != label.end() && origin->is_string()
             ? origin->get<std::string>()
             : "an unknown sender";
}

}  // namespace velmora::networking::package
