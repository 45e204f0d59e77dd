#pragma once
// Requests to a node's local API, as a front end makes them: over HTTPS to the URL velmorad
// serves on, its answers verified against the certificate velmorad wrote, with the user's access
// token when one is given. One thread uses it.

#include <chrono>
#include <optional>
#include <string>

#include "velmora/cli/node_address.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::cli {

// An answer of the local API: its status, its body, and the body as JSON when it is JSON (the
// API sends JSON under either content type), else null.
struct ApiAnswer {
  long status = 0;
  std::string body;
  utils::Value json;

  // A 2xx answer that no "success": false refuses.
  bool succeeded() const;
  // What the node said: the answer's "msg" when it has one, else "HTTP <status> <reason>".
  std::string message() const;
};

class LocalApi {
 public:
  explicit LocalApi(NodeAddress node) : node_(std::move(node)) {}

  const NodeAddress& node() const noexcept { return node_; }

  // method on path (such as "/getMyUUID"), with body as its JSON body when given, bearing
  // access_token when it is not empty. CommandFailure when no answer comes: velmorad does not
  // answer at its URL, its certificate cannot be read or does not match, or the answer stalls.
  ApiAnswer call(const std::string& method, const std::string& path,
                 const std::optional<std::string>& body, const std::string& access_token) const;

 private:
  NodeAddress node_;
};

// The answer's JSON when it succeeded; CommandFailure with the node's message otherwise.
const utils::Value& checked(const ApiAnswer& answer);

}  // namespace velmora::cli
