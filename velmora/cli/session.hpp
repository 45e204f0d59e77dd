#pragma once
// One run of the client: its global options, the node it drives, and the user's login there,
// whose access token it keeps fresh. One thread uses it.

#include <filesystem>
#include <optional>
#include <string>

#include "velmora/cli/local_api.hpp"
#include "velmora/cli/token_file.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::cli {

// The options every command takes.
struct GlobalOptions {
  std::optional<std::filesystem::path> folder;  // the node's working folder (node_folder)
  bool json = false;                            // one JSON document on standard output
};

class Session {
 public:
  explicit Session(GlobalOptions options) : options_(std::move(options)) {}

  bool json() const noexcept { return options_.json; }
  // The node's working folder.
  std::filesystem::path folder() const { return node_folder(options_.folder); }
  // The node's local API, found at the first call (find_node).
  const LocalApi& api();

  // Whether a login is kept for this node.
  bool logged_in();
  // The tokens of the login kept for this node. CommandFailure when none is kept.
  const Tokens& tokens();
  // Keeps tokens as this node's login, in its token file.
  void keep(Tokens tokens);

  // method on path with the user's access token: the kept one while it is valid a minute more,
  // else a new one from the refresh grant, kept in turn. An answer 401 to a kept token is asked
  // again once with a new one. CommandFailure when no login is kept, and when no answer comes.
  ApiAnswer call(const std::string& method, const std::string& path,
                 const std::optional<std::string>& body = std::nullopt);
  // The JSON of the node's answer to GET path, or to POST path with body; CommandFailure with
  // the node's message unless it succeeded.
  utils::Value get(const std::string& path);
  utils::Value post(const std::string& path, const utils::Value& body = utils::Value::object());

 private:
  // A fresh access token from the refresh grant, kept with the login.
  const std::string& refreshed_access_token();

  const GlobalOptions options_;
  std::optional<LocalApi> api_;
  std::optional<Tokens> tokens_;
};

}  // namespace velmora::cli
