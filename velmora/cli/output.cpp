/*
 * Writes command output to standard output: indented JSON, or aligned text tables. shown escapes
 * control characters through log_text, and cell turns one member of an answer object into display
 * text for a table row.
 */
#include "velmora/cli/output.hpp"

#include <algorithm>
#include <iostream>

#include "velmora/utils/runtime/log.hpp"

namespace velmora::cli {

void print_json(const utils::Value& value) {
  // The replace handler makes invalid UTF-8 in the node's strings print as replacement characters
  // instead of making dump throw.
  std::cout << value.dump(2, ' ', false, utils::Value::error_handler_t::replace) << '\n';
}

std::string shown(std::string_view text) { return utils::log::log_text(text); }

void print_table(const Row& header, const std::vector<Row>& rows) {
  // The header is written as given; only the rows, which come from the node, are escaped.
  std::vector<Row> lines{header};
  for (const Row& row : rows) {
    Row line;
    for (const std::string& text : row) line.push_back(shown(text));
    lines.push_back(std::move(line));
  }
  // Widths are counted only over the header's columns, so row cells past them widen nothing.
  std::vector<std::size_t> widths(header.size(), 0);
  for (const Row& line : lines)
    for (std::size_t column = 0; column < line.size() && column < widths.size(); ++column)
      widths[column] = std::max(widths[column], line[column].size());
  for (const Row& line : lines) {
    std::string text;
    for (std::size_t column = 0; column < line.size(); ++column) {
      text += line[column];
      // Pads to the column width plus two spaces; the last cell is not padded. Example: width 5
      // and cell "ab" give 3 + 2 = 5 spaces.
      if (column + 1 < line.size()) text.append(widths[column] - line[column].size() + 2, ' ');
    }
    std::cout << text << '\n';
  }
}

std::string cell(const utils::Value& object, std::string_view member) {
  if (!object.is_object()) return "-";
  const auto found = object.find(std::string(member));
  if (found == object.end() || found->is_null()) return "-";
  // A non-string value prints as JSON: 42 gives "42", true gives "true", and an object gives its
  // dump.
  const std::string text = found->is_string() ? found->get<std::string>() : found->dump();
  return text.empty() ? "-" : text;
}

}  // namespace velmora::cli
