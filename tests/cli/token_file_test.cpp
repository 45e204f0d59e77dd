// The client's token file: kept whole with mode 0600, read back as written, and a file that is no
// token file refused with a way out.
#include "velmora/cli/token_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/files/scoped_folder.hpp"
#include "velmora/cli/command_failure.hpp"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;

// No token file gives nullopt; a written file has mode 0600, reads back field by field, and a
// second write replaces it.
TEST(TokenFile, KeepsTheLoginForItsUserAlone) {
  const testing::ScopedFolder folder("velmora-token-");
  EXPECT_EQ(read_tokens(folder.path()), std::nullopt);

  write_tokens(folder.path(), {"ada", "refresh-ada", "access-1", 1700000000});
  const fs::path file = folder.path() / "velmora-cli.token";
  // Masking with perms::all compares only the permission bits, not the file type.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::optional<Tokens> read = read_tokens(folder.path());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->user, "ada");
  EXPECT_EQ(read->refresh_token, "refresh-ada");
  EXPECT_EQ(read->access_token, "access-1");
  EXPECT_EQ(read->expires_at, 1700000000);

  write_tokens(folder.path(), {"ada", "refresh-ada", "access-2", 0});
  EXPECT_EQ(read_tokens(folder.path())->access_token, "access-2");
  // One entry in the folder after two writes: no second file or leftover is kept beside the token
  // file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// Empty content, text that is not JSON, an array, missing fields and a number where a string
// belongs are each refused with the file's path and a way out.
TEST(TokenFile, AFileThatIsNoTokenFileIsRefusedWithAWayOut) {
  const testing::ScopedFolder folder("velmora-token-");
  const fs::path file = folder.path() / "velmora-cli.token";
  for (const char* content : {"", "not json", "[]", R"({"user": "ada"})",
                              R"({"user": "ada", "refresh_token": 1, "access_token": "", "expires_at": 0})"}) {
    SCOPED_TRACE(content);
    std::ofstream(file) << content;
    try {
      read_tokens(folder.path());
      ADD_FAILURE() << "read";
    } catch (const CommandFailure& failure) {
      EXPECT_TRUE(std::string(failure.what()).starts_with(file.string() + " is no token file"))
          << failure.what();
      EXPECT_TRUE(std::string(failure.what()).ends_with("remove it and log in again"));
    }
  }
  // A folder standing at the token file's path is refused with a CommandFailure as well.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_THROW(read_tokens(folder.path()), CommandFailure);
}

}  // namespace
}  // namespace velmora::cli
