#pragma once
// How a command of the client fails: a refusal of the node, or of the identity provider, or a
// failure to reach them, told in one message. The client prints it on standard error and exits
// with status 1.

#include <stdexcept>
#include <string>

namespace velmora::cli {

class CommandFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace velmora::cli
