// An answer received over the last one: known unchanged without a second copy, and any change,
// wherever it falls, received whole.
#include "velmora/utils/http/answer_over_last.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/utils/error.hpp"

namespace velmora::utils {
namespace {

// The answer given in pieces of piece_size bytes over last; whether it was unchanged, and the
// body held after it.
std::pair<bool, std::string> receive(std::string last, const std::string& answer,
                                     std::size_t piece_size, std::size_t max_bytes = 1 << 20) {
  AnswerOverLast received(std::move(last), max_bytes);
  const ChunkSink sink = received.sink();
  for (std::size_t at = 0; at < answer.size(); at += piece_size)
    sink(std::string_view(answer).substr(at, piece_size));
  const bool unchanged = received.finish();
  return {unchanged, received.body()};
}

TEST(AnswerOverLast, KnowsTheSameBytesAndReceivesAnyChangeWhole) {
  const std::string last = "{\"users_dict\": [1, 2, 3], \"msg\": \"OK\"}";
  // last with the byte at position replaced by x.
  const auto changed_at = [&last](std::size_t position) {
    std::string changed = last;
    changed[position] = 'x';
    return changed;
  };
  struct Case {
    std::string answer;
    bool unchanged;
  };
  const std::vector<Case> cases = {
      {last, true},
      {changed_at(0), false},
      {changed_at(20), false},
      {changed_at(last.size() - 1), false},
      {last.substr(0, 10), false},             // shorter
      {std::string(last).append(" "), false},  // longer
      {"", false},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {1, 3, 16, 1000}) {
      const auto [unchanged, body] = receive(last, c.answer, piece);
      EXPECT_EQ(unchanged, c.unchanged) << c.answer << " in pieces of " << piece;
      EXPECT_EQ(body, c.answer) << piece;
    }
  }
  EXPECT_TRUE(receive("", "", 1).first);
}

TEST(AnswerOverLast, AnUnchangedAnswerStaysWhereItWas) {
  std::string last(100'000, 'a');
  const char* const where = last.data();
  AnswerOverLast received(std::move(last), 1 << 20);
  const ChunkSink sink = received.sink();
  for (int i = 0; i < 10; ++i) sink(std::string(10'000, 'a'));
  EXPECT_TRUE(received.finish());
  EXPECT_EQ(received.body().data(), where);
}

// A changed answer is held in memory of its size and the spare room asked for, with at most an
// eighth more: the memory of a once larger answer goes, and a larger one gets room.
TEST(AnswerOverLast, AChangedAnswerIsHeldInMemoryFittingIt) {
  constexpr std::size_t kSpare = 64;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1'000}, std::size_t{300'000}}) {
    std::string last(100'000, 'a');
    last.reserve(1 << 20);
    AnswerOverLast received(std::move(last), 1 << 20, kSpare);
    if (size > 0) received.sink()(std::string(size, 'b'));
    EXPECT_FALSE(received.finish());
    const std::string& body = received.body();
    EXPECT_EQ(body, std::string(size, 'b'));
    EXPECT_GE(body.capacity(), size + kSpare) << size;
    EXPECT_LE(body.capacity(), size + kSpare + size / 8 + 15) << size;
  }
}

TEST(AnswerOverLast, AnAnswerPastItsBoundIsRefused) {
  EXPECT_TRUE(receive("abcd", "abcd", 1, 4).first);
  try {
    receive("abcd", "abcde", 2, 4);
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "answer is larger than 4 bytes");
  }
}

}  // namespace
}  // namespace velmora::utils
