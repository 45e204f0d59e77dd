#pragma once
// What the start says about where it serves: a URL that a client verifies against the local API's
// certificate, which names localhost only, and whether other machines can reach the API. The URL
// also goes to the file kServingUrlFile beside the certificate, for the command-line client.

#include <string>

namespace velmora::daemon {

// The file in the working folder that holds the serving URL and a line break while velmorad
// serves.
inline constexpr const char* kServingUrlFile = "velmorad.url";

struct ServingAddress {
  // "https://localhost:<port>/".
  std::string url;
  // The address the API is bound to, in numeric form (an IPv6 one in brackets), when localhost
  // does not reach it: a host that is no wildcard address and neither of the addresses clients
  // take localhost for, 127.0.0.1 and ::1 (a loopback one such as 127.0.0.2 included). Empty
  // otherwise.
  std::string only_at;
  // Whether host is no loopback address, so that other machines can reach the API.
  bool reachable_from_other_machines = false;
};

// Where host and port serve, host resolved as the server binds it (its first address). A host
// that does not resolve counts as reachable from other machines, only at the host as given.
ServingAddress serving_address(const std::string& host, int port);

// The lines the start writes on standard error once it serves, each ending in a newline: a warning
// when other machines can reach the API, then the serving line, with how to stop process pid.
std::string serving_lines(const std::string& host, int port, int pid);

}  // namespace velmora::daemon
