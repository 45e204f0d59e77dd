#pragma once
// What the client writes on standard output: a JSON document, or text for people (tables with
// aligned columns). Text from the node or its peers is shown with control characters escaped, so
// that it can drive no terminal.

#include <string>
#include <string_view>
#include <vector>

#include "velmora/utils/value.hpp"

namespace velmora::cli {

using Row = std::vector<std::string>;

// value as one JSON document, indented, on standard output.
void print_json(const utils::Value& value);

// The header and the rows, each column as wide as its widest cell, on standard output; each
// cell shown with control characters escaped. Nothing but the header when rows is empty.
void print_table(const Row& header, const std::vector<Row>& rows);

// A text member of object as a cell: its text, another value's JSON text, "-" when missing or
// empty.
std::string cell(const utils::Value& object, std::string_view member);

// text with every control character escaped (utils::log::log_text), for a terminal.
std::string shown(std::string_view text);

}  // namespace velmora::cli
