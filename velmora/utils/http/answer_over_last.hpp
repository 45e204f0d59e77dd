#pragma once
// An answer's body received over the bytes of the last one, for a caller that fetches a large
// answer again and again and reads it only when it changed (the device list, every second). The
// bytes are compared as they come and written only from the first that differs: an identical
// answer is known without a second copy of either, and no changed one passes for the last.
// One thread at a time uses it.

#include <cstddef>
#include <string>
#include <string_view>

#include "velmora/utils/http/http_client.hpp"

namespace velmora::utils {

class AnswerOverLast {
 public:
  // last: the last answer's bytes, whose memory takes the new one. max_bytes: the most an answer
  // may hold. spare: room the caller needs past the body's end (a parser's padding).
  AnswerOverLast(std::string last, std::size_t max_bytes, std::size_t spare = 0);

  // What receives a 2xx body (HttpRequest::answer); it throws ValueError once the body passes
  // max_bytes. It refers to this object.
  ChunkSink sink();

  // Ends the body: true when it is the last one byte for byte. A changed body is then held in
  // memory of its size and spare, with at most an eighth more: a once larger answer's memory
  // goes.
  bool finish();

  // The body, once finished.
  std::string& body() noexcept { return body_; }

 private:
  void take(std::string_view piece);

  std::string body_;
  std::size_t max_bytes_;
  std::size_t spare_;
  std::size_t received_ = 0;  // bytes of the new body so far
  bool same_ = true;          // the new body's bytes so far are the last one's
};

}  // namespace velmora::utils
