/*
 * Builds in memory the JSON text of count finished friend-request records, all stamped with the
 * current second. A test can then write an inbox records file of any size without running the
 * inbox.
 */
#include "testing/files/finished_records.hpp"

#include <chrono>

#include "velmora/utils/sha256.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::testing {

std::string finished_records_json(std::size_t count) {
  // Seconds since the epoch, taken once, so every record carries the same finished_at. With count
  // 3, all three records share that one value.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  utils::Value records = utils::Value::array();
  // file, transfer and digest vary with n, so the records stay distinct. Record 0 gets
  // "received-old-0", "stranger-0.zip" and the SHA-256 hex of the text "0".
  for (std::size_t n = 0; n < count; ++n)
    records.push_back(utils::Value{{"file", "received-old-" + std::to_string(n)},
                                   {"transfer", "stranger-" + std::to_string(n) + ".zip"},
                                   {"digest", utils::sha256_hex(std::to_string(n))},
                                   {"acknowledged", true},
                                   {"handings", 0},
                                   {"tries", 0},
                                   {"state", "finished"},
                                   {"finished_at", now},
                                   {"subject", "friend_request"},
                                   {"origin", std::string(64, 'e')}});
  return records.dump();
}

}  // namespace velmora::testing
