/*
 * Compares incoming pieces with the last body in place; at the first piece that differs, cuts the
 * body to the bytes matched and appends from there, and finish trims its memory.
 */
#include "velmora/utils/http/answer_over_last.hpp"

#include <utility>

#include "velmora/utils/error.hpp"

namespace velmora::utils {

AnswerOverLast::AnswerOverLast(std::string last, std::size_t max_bytes, std::size_t spare)
    : body_(std::move(last)), max_bytes_(max_bytes), spare_(spare) {}

ChunkSink AnswerOverLast::sink() {
  return [this](std::string_view piece) { take(piece); };
}

void AnswerOverLast::take(std::string_view piece) {
  // Subtracting keeps the check from overflowing, as received_ never passes max_bytes_.
  if (piece.size() > max_bytes_ - received_)
    throw ValueError("answer is larger than " + std::to_string(max_bytes_) + " bytes");
  if (same_ && piece.size() <= body_.size() - received_ &&
      body_.compare(received_, piece.size(), piece) == 0) {
    received_ += piece.size();
    return;
  }
  if (same_) {
    body_.resize(received_);
    same_ = false;
  }
  body_.append(piece);
  received_ += piece.size();
}

bool AnswerOverLast::finish() {
  if (same_ && received_ == body_.size()) return true;
  same_ = false;
  body_.resize(received_);
  const std::size_t needed = received_ + spare_;
  // With received_ 800 and spare 0, a capacity above 900 is moved into a fresh buffer reserved for
  // 850.
  if (body_.capacity() < needed || body_.capacity() > needed + received_ / 8) {
    std::string fitted;
    fitted.reserve(needed + received_ / 16);
    fitted.append(body_);
    body_.swap(fitted);
  }
  return false;
}

}  // namespace velmora::utils
