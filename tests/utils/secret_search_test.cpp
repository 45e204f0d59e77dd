// The search for keys' secret parts in a file's bytes: each form a key is written in, at any
// place, cut across lines and across the pieces the file is read in; and nothing else found.
#include "velmora/utils/secret_search.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>

#include "testing/files/scoped_folder.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/file_descriptor.hpp"
#include "velmora/utils/text/base64url.hpp"
#include "velmora/utils/text/hex.hpp"

namespace velmora::utils {
namespace {

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Standard base64 with padding, as PEM writes it.
std::string base64(std::string_view bytes) {
  std::string text = base64url_encode(bytes);
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  text.append((4 - text.size() % 4) % 4, '=');
  return text;
}

// text cut into lines of width characters, each ending in end.
std::string lines(std::string_view text, std::size_t width, std::string_view end) {
  std::string cut;
  for (std::size_t at = 0; at < text.size(); at += width)
    cut.append(text.substr(at, width)).append(end);
  return cut;
}

// Hexadecimal as a key printed as text shows its numbers: pairs between colons, 15 a line.
std::string printed_hex(std::string_view bytes) {
  std::string printed;
  const std::string hex = hex_digits(bytes);
  for (std::size_t pair = 0; pair < hex.size() / 2; ++pair)
    printed.append(pair % 15 == 0 ? "\n    " : ":").append(hex.substr(pair * 2, 2));
  return printed;
}

class SecretSearchTest : public ::testing::Test {
 protected:
  const std::string d_ = random_bytes(256, 1);
  const std::string p_ = random_bytes(128, 2);
  const std::string other_ = random_bytes(128, 3);
  const std::string noise_ = random_bytes(5000, 4);
  const SecretSearch search_{{{"the first key", {Bytes(d_), Bytes(p_)}},
                              {"the second key", {Bytes(other_)}}}};
};

// A DER-like container holding the part among other bytes: prefix bytes shift its alignment in
// every text form.
TEST_F(SecretSearchTest, FindsAPartInEachFormAtAnyPlace) {
  for (std::size_t shift = 0; shift < 3; ++shift) {
    const std::string der = noise_.substr(0, 40 + shift) + p_ + noise_.substr(100, 300);
    const std::string pem = "-----BEGIN RSA PRIVATE KEY-----\n" + lines(base64(der), 64, "\n") +
                            "-----END RSA PRIVATE KEY-----\n";
    std::string upper_hex = printed_hex(der);
    std::transform(upper_hex.begin(), upper_hex.end(), upper_hex.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    const std::pair<std::string, std::string> cases[] = {
        {"its bytes", der},
        {"PEM", pem},
        {"PEM among log lines", "05:00 start\n" + pem + "05:01 stop\n"},
        {"base64 with CRLF every 76", lines(base64(der), 76, "\r\n")},
        {"base64 on one line", "key=" + base64(der) + ";"},
        {"the URL alphabet", R"({"d": ")" + base64url_encode(der) + R"("})"},
        {"printed hex", "prime1:" + printed_hex(der) + "\n"},
        {"upper-case hex", upper_hex},
    };
    for (const auto& [form, bytes] : cases) {
      EXPECT_EQ(search_.find(noise_ + bytes + noise_), "the first key")
          << form << ", shifted by " << shift;
    }
  }
  EXPECT_EQ(search_.find("x" + base64(d_.substr(100, 30))), "the first key");
  EXPECT_EQ(search_.find(other_), "the second key");
}

// Less than a window of any part in a row, anything else, and parts too short to look for are
// not found.
TEST_F(SecretSearchTest, FindsNothingElse) {
  const std::string cut = p_.substr(0, SecretSearch::kWindow - 1);
  EXPECT_EQ(search_.find(cut + "." + p_.substr(SecretSearch::kWindow - 1, 20)), std::nullopt);
  EXPECT_EQ(search_.find(noise_ + base64(noise_) + hex_digits(noise_)), std::nullopt);
  EXPECT_EQ(search_.find(""), std::nullopt);
  // A part's bytes with the window's length, ahead of nothing at all: not a virtual zero before.
  const std::string zeros(SecretSearch::kWindow, '\0');
  const SecretSearch zero_part({{"zeros", {Bytes(zeros + "abc")}}});
  EXPECT_EQ(zero_part.find("abc"), std::nullopt);
  EXPECT_EQ(zero_part.find(zeros), "zeros");
  const SecretSearch short_part({{"short", {Bytes(p_.substr(0, SecretSearch::kWindow - 1))}}});
  EXPECT_EQ(short_part.find(p_), std::nullopt);
}

// A file is read piece by piece up to the size given, from its start whatever its offset, which
// stays; a part across two pieces is found.
TEST_F(SecretSearchTest, ReadsAFileUpToTheSizeGiven) {
  velmora::testing::ScopedFolder dir;
  const std::string path = (dir.path() / "big.log").string();
  const std::string before(64 * 1024 - 50, 'a');  // the part crosses the first piece's end
  {
    FileDescriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    write_all(out.get(), before + base64(p_) + "\n", path);
  }
  FileDescriptor in(::open(path.c_str(), O_RDONLY));
  ASSERT_EQ(::lseek(in.get(), 10, SEEK_SET), 10);
  EXPECT_EQ(search_.find(in.get(), before.size() + 200, path), "the first key");
  EXPECT_EQ(search_.find(in.get(), before.size() + 20, path), std::nullopt);
  EXPECT_EQ(search_.find(in.get(), 1 << 30, path), "the first key");  // shorter than said
  EXPECT_EQ(::lseek(in.get(), 0, SEEK_CUR), 10);
  FileDescriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  EXPECT_THROW(search_.find(folder.get(), 10, "folder"), OSError);
}

}  // namespace
}  // namespace velmora::utils
