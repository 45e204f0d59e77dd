/*
 * Reads and writes the login kept in a node's folder as a JSON object of four members. read_tokens
 * returns null when there is no file, and a CommandFailure when a member is missing or of the
 * wrong type. write_tokens builds the whole text first and then replaces the file through
 * store_file::Replacement.
 */
#include "velmora/cli/token_file.hpp"

#include <exception>

#include "velmora/cli/command_failure.hpp"
#include "velmora/cli/small_file.hpp"
#include "velmora/utils/stores/store_file.hpp"
#include "velmora/utils/text/json_parse.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::cli {

std::optional<Tokens> read_tokens(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kTokenFile;
  const std::optional<std::string> text = read_small_file(file);
  if (!text) return std::nullopt;
  try {
    const utils::Value kept = utils::parse_json(*text);
    // at throws on a missing member and get throws on a wrong type; for example, an expires_at
    // stored as a string fails here.
    return Tokens{kept.at("user").get<std::string>(), kept.at("refresh_token").get<std::string>(),
                  kept.at("access_token").get<std::string>(),
                  kept.at("expires_at").get<std::int64_t>()};
  } catch (const std::exception& error) {
    // A malformed file is never repaired in place; the message tells the user to remove it and log
    // in again.
    throw CommandFailure(file.string() + " is no token file of velmora (" + error.what() +
                         "): remove it and log in again");
  }
}

void write_tokens(const std::filesystem::path& folder, const Tokens& tokens) {
  const std::filesystem::path file = folder / kTokenFile;
  const utils::Value kept{{"user", tokens.user},
                          {"refresh_token", tokens.refresh_token},
                          {"access_token", tokens.access_token},
                          {"expires_at", tokens.expires_at}};
  try {
    utils::store_file::Replacement replacement(file);
    // The whole document is appended before commit, so an exception while appending means commit
    // is never reached.
    replacement.append(kept.dump());
    replacement.commit();
  } catch (const std::exception& error) {
    throw CommandFailure("cannot write " + file.string() + ": " + error.what());
  }
}

}  // namespace velmora::cli
