#pragma once
// The inbox's record of one package: which transfer brought it, and how far it is on its way from
// the backend to its handler. Plain values; the inbox's records store holds the lasting members,
// the inbox alone the members of this run.

#include <chrono>
#include <cstdint>
#include <string>

#include "velmora/utils/stores/store_codec.hpp"

namespace velmora::networking {

struct KeptPackage {
  enum class State {
    kept,      // its file is in the inbox, for its handler
    finished,  // handled, dropped or refused: its file is gone; the record stays a while, so that
               // a transfer offered again is recognised
    aside,     // set aside: its file stays in the inbox, never handed again (named in a warning)
  };

  std::string file;      // its name in the inbox folder, unique among the records
  std::string transfer;  // the backend's name of its transfer; empty when not known (adopted)
  std::string digest;    // the SHA-256 of its bytes, 64 hexadecimal digits
  bool acknowledged = false;  // the backend took its acknowledgement
  // Runs of the node that ended, killed or crashed, while its handler was at work; one more while
  // it is at work now.
  std::int64_t handings = 0;
  std::int64_t tries = 0;  // handler runs that failed for a passing reason
  State state = State::kept;
  std::int64_t finished_at = 0;  // when it was finished, in seconds since the epoch
  // What its label named when it was handed to its handler, for the warning that sets it aside.
  std::string subject;
  std::string origin;

  // Of this run only, never stored:
  bool taken = false;    // by the receiving side, until finished or put back
  bool at_work = false;  // its handler runs (counted in handings)
  std::chrono::steady_clock::time_point not_before{};  // taken again no earlier
  // Free bytes its file system must have before it is taken again; zero when it waits for none.
  std::uint64_t room_needed = 0;

  // Whether it came by the transfer of this name and digest: the same bytes, and the same name
  // unless its name is not known.
  bool came_by(const std::string& transfer_name, const std::string& sha256) const {
    return digest == sha256 && (transfer.empty() || transfer == transfer_name);
  }
};

}  // namespace velmora::networking

namespace velmora::utils {

// A record's lasting members as a JSON mapping. Reading checks what a hostile file could hold: a
// file name that is one plain name, a digest of 64 hexadecimal digits, counts not below zero, a
// known state. "tries" and "finished_at", which earlier versions did not write, may be missing.
template <>
struct StoreCodec<networking::KeptPackage> {
  static void write(JsonWriter& out, const networking::KeptPackage& record);
  static networking::KeptPackage read(store_codec::Element value);
};

}  // namespace velmora::utils
