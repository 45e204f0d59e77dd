#pragma once
// The inbox's record of one package it keeps: which transfer brought it, and how far it is on its
// way from the backend to its handler. Plain values; the inbox's records store holds them.

#include <cstdint>
#include <string>

#include "velmora/utils/stores/store_codec.hpp"

namespace velmora::networking {

struct KeptPackage {
  enum class State {
    kept,      // its file is in the inbox, for its handler
    finished,  // handled, dropped or refused: its file is gone; the record stays only until the
               // transfer is acknowledged, so that a transfer offered again is recognised
    aside,     // its handler was started kMaxHandings times and never ended: its file stays in
               // the inbox, never handed again
  };

  std::string file;      // its name in the inbox folder, unique among the records
  std::string transfer;  // the backend's name of its transfer; empty when not known (adopted)
  std::string digest;    // the SHA-256 of its bytes, 64 hexadecimal digits
  bool acknowledged = false;  // the backend took its acknowledgement
  std::int64_t handings = 0;  // how often its handler was started
  State state = State::kept;
  // What its label named when it was handed to its handler, for the warning that sets it aside.
  std::string subject;
  std::string origin;

  // Whether it came by the transfer of this name and digest: the same bytes, and the same name
  // unless its name is not known.
  bool came_by(const std::string& transfer_name, const std::string& sha256) const {
    return digest == sha256 && (transfer.empty() || transfer == transfer_name);
  }
};

}  // namespace velmora::networking

namespace velmora::utils {

// A record as a JSON mapping. Reading checks what a hostile file could hold: a file name that is
// one plain name, a digest of 64 hexadecimal digits, a count not below zero, a known state.
template <>
struct StoreCodec<networking::KeptPackage> {
  static void write(JsonWriter& out, const networking::KeptPackage& record);
  static networking::KeptPackage read(store_codec::Element value);
};

}  // namespace velmora::utils
