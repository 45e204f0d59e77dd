#pragma once
// An inbox's records file of finished records, as the inbox writes them, finished just now: the
// full day's window a busy node keeps, for tests and benches of what a book of that size costs.

#include <cstddef>
#include <string>

namespace velmora::testing {

// The records.json text of count finished records of friend requests.
std::string finished_records_json(std::size_t count);

}  // namespace velmora::testing
