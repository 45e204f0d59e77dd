#include "velmora/boxwright/dockerfile_label.hpp"

#include <algorithm>
#include <cctype>
#include <set>

namespace velmora::boxwright {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

std::string_view trim_left(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view trim(std::string_view text) {
  text = trim_left(text);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

// A line of the text as the engine splits it: at "\n", the "\r"s before it no part of it.
struct Line {
  std::string_view content;
  std::size_t end = 0;     // where the next line begins
  bool has_end = false;    // a "\n" ends it (the text's last line may have none)
  bool crlf = false;       // it ends in "\r\n"
};

class Lines {
 public:
  Lines(std::string_view text, std::size_t from) : text_(text), at_(from) {}

  std::optional<Line> next() {
    if (at_ >= text_.size()) return std::nullopt;
    const std::size_t newline = text_.find('\n', at_);
    Line line;
    line.has_end = newline != std::string_view::npos;
    line.end = line.has_end ? newline + 1 : text_.size();
    line.content = text_.substr(at_, (line.has_end ? newline : text_.size()) - at_);
    line.crlf = line.has_end && line.content.ends_with('\r');
    while (line.content.ends_with('\r')) line.content.remove_suffix(1);
    at_ = line.end;
    return line;
  }

 private:
  std::string_view text_;
  std::size_t at_;
};

bool is_comment_or_blank(std::string_view line) {
  line = trim_left(line);
  return line.empty() || line.front() == '#';
}

struct Directive {
  std::string name;  // lower case
  std::string_view value;
};

// The parser directive a line holds ("# name = value"), if it holds one.
std::optional<Directive> directive_of(std::string_view line) {
  line = trim_left(line);
  if (!line.starts_with('#')) return std::nullopt;
  line = trim_left(line.substr(1));
  if (line.empty() || !std::isalpha(static_cast<unsigned char>(line.front()))) return std::nullopt;
  const auto name_end = std::find_if(line.begin(), line.end(), [](char c) {
    return !std::isalnum(static_cast<unsigned char>(c));
  });
  const auto name_size = static_cast<std::size_t>(name_end - line.begin());
  const std::string_view rest = trim_left(line.substr(name_size));
  if (!rest.starts_with('=')) return std::nullopt;
  const std::string_view value = trim(rest.substr(1));
  if (value.empty()) return std::nullopt;
  return Directive{lower(line.substr(0, name_size)), value};
}

// The escape character of the text as the engine reads it: a backslash unless an escape
// directive among the parser directives at its top names a backtick. Nothing when the directives
// are ones the engine refuses (repeated, an escape character of neither kind) or that engines of
// different ages read differently (an escape after "check", where older engines end the
// directives).
std::optional<char> escape_character(Lines lines) {
  char escape = '\\';
  std::set<std::string, std::less<>> seen;
  while (const std::optional<Line> line = lines.next()) {
    std::optional<Directive> directive = directive_of(line->content);
    if (!directive ||
        (directive->name != "syntax" && directive->name != "escape" && directive->name != "check"))
      break;
    if (directive->name == "escape") {
      if (seen.contains("check") || (directive->value != "\\" && directive->value != "`"))
        return std::nullopt;
      escape = directive->value.front();
    }
    if (!seen.insert(std::move(directive->name)).second) return std::nullopt;
  }
  return escape;
}

// Cuts the escape character (and blanks after it) that continues line onto the next one; whether
// there was one.
bool cut_continuation(std::string_view& line, char escape) {
  std::string_view kept = line;
  while (kept.ends_with(' ') || kept.ends_with('\t')) kept.remove_suffix(1);
  if (!kept.ends_with(escape)) return false;
  kept.remove_suffix(1);
  line = kept;
  return true;
}

// The instruction word of a logical line, lower case.
std::string keyword_of(std::string_view instruction) {
  instruction = trim_left(instruction);
  const auto end = std::find_if(instruction.begin(), instruction.end(), is_space);
  return lower(instruction.substr(0, static_cast<std::size_t>(end - instruction.begin())));
}

bool is_plain(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

// `LABEL "key"="value" ...` of labels; nothing when one is not plain text, a key is one the
// Dockerfile names already (a later LABEL of it would win over this one), or there are none.
std::optional<std::string> label_instruction(const utils::Value& labels,
                                             std::string_view dockerfile) {
  if (!labels.is_object() || labels.empty()) return std::nullopt;
  std::string instruction = "LABEL";
  for (const auto& [key, value] : labels.items()) {
    if (key.empty() || !is_plain(key) || dockerfile.find(key) != std::string_view::npos ||
        !value.is_string() || !is_plain(value.get_ref<const std::string&>()))
      return std::nullopt;
    instruction += " \"" + key + "\"=\"" + value.get<std::string>() + "\"";
  }
  return instruction;
}

}  // namespace

std::optional<std::string> label_after_last_from(std::string_view dockerfile,
                                                 const utils::Value& labels) {
  if (dockerfile.size() > kMaxLabelledDockerfileBytes) return std::nullopt;
  const std::optional<std::string> label = label_instruction(labels, dockerfile);
  if (!label) return std::nullopt;
  const std::size_t start = dockerfile.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  const std::optional<char> escape = escape_character(Lines(dockerfile, start));
  if (!escape) return std::nullopt;

  // Walks the logical lines; comment and blank lines inside a continued one are left out of it.
  std::optional<Line> last_from;  // the last line of the last FROM
  Lines lines(dockerfile, start);
  while (const std::optional<Line> first = lines.next()) {
    if (is_comment_or_blank(first->content)) continue;
    std::string_view piece = trim_left(first->content);
    bool continued = cut_continuation(piece, *escape);
    std::string instruction(piece);
    Line last = *first;
    while (continued) {
      const std::optional<Line> next = lines.next();
      if (!next) break;
      if (is_comment_or_blank(next->content)) continue;
      piece = next->content;
      continued = cut_continuation(piece, *escape);
      instruction += piece;
      last = *next;
    }
    // Newer engines read the lines after "<<" as the heredoc's text, older ones as instructions.
    if (instruction.find("<<") != std::string::npos) return std::nullopt;
    if (keyword_of(instruction) == "from") {
      if (continued) return std::nullopt;  // a line after it would continue it
      last_from = last;
    }
  }
  if (!last_from) return std::nullopt;

  const std::size_t first_newline = dockerfile.find('\n');
  const bool crlf = last_from->has_end
                        ? last_from->crlf
                        : first_newline != std::string_view::npos && first_newline > 0 &&
                              dockerfile[first_newline - 1] == '\r';
  const std::string_view line_end = crlf ? "\r\n" : "\n";
  std::string labelled;
  labelled.reserve(dockerfile.size() + label->size() + 2 * line_end.size());
  labelled.append(dockerfile.substr(0, last_from->end));
  if (!last_from->has_end) labelled.append(line_end);
  labelled.append(*label).append(line_end);
  labelled.append(dockerfile.substr(last_from->end));
  return labelled;
}

}  // namespace velmora::boxwright
