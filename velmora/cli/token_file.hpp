#pragma once
// The client's login on a node: "velmora-cli.token" in the node's folder, mode 0600, a JSON
// object of the user's name, the refresh token the identity provider gave at the login, and the
// access token in use with when it expires. Replaced whole at every change.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::cli {

inline constexpr const char* kTokenFile = "velmora-cli.token";

struct Tokens {
  std::string user;
  std::string refresh_token;
  std::string access_token;
  std::int64_t expires_at = 0;  // seconds since the epoch; zero: unknown, taken as expired
};

// The tokens kept in folder, or null when there are none. CommandFailure when the file cannot be
// read or is no token file.
std::optional<Tokens> read_tokens(const std::filesystem::path& folder);

// Keeps tokens in folder, replacing the file at once (mode 0600). CommandFailure on a failure;
// the file then stays as it was.
void write_tokens(const std::filesystem::path& folder, const Tokens& tokens);

}  // namespace velmora::cli
