/*
 * Resolves the serving host as a passive bind would, and sorts its first address into wildcard,
 * localhost, another loopback address or a single address. From that class it tells whether other
 * machines can reach the API and whether localhost reaches it. serving_lines turns the result into
 * the start's warning and serving line, adding a curl hint when localhost does not reach the bound
 * address.
 */
#include "velmora/daemon/startup/serving_url.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>

namespace velmora::daemon {
namespace {

// localhost: what clients connect to for that name (127.0.0.1 and ::1) and the wildcards, which
// those reach; other_loopback: a loopback address of this machine that localhost does not reach.
enum class Reach { localhost, other_loopback, wildcard, one_address };

Reach reach_of_v4(const in_addr& address) {
  const std::uint32_t value = ntohl(address.s_addr);
  if (value == INADDR_ANY) return Reach::wildcard;
  if (value == INADDR_LOOPBACK) return Reach::localhost;
  return (value >> 24) == 127 ? Reach::other_loopback : Reach::one_address;
}

// Anything other than AF_INET is read here as an IPv6 address.
Reach reach_of(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return reach_of_v4(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
  if (IN6_IS_ADDR_UNSPECIFIED(&v6)) return Reach::wildcard;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return Reach::localhost;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    in_addr v4{};
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    return reach_of_v4(v4);
  }
  return Reach::one_address;
}

// The address in numeric form, an IPv6 one in brackets as a URL's authority has it.
std::string numeric(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                sizeof text);
    return text;
  }
  ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  // For example, ::1 becomes "[::1]", ready to follow a scheme or sit in a --connect-to target.
  return std::string("[").append(text).append("]");
}

}  // namespace

ServingAddress serving_address(const std::string& host, int port) {
  const std::string port_text = std::to_string(port);
  ServingAddress serving;
  serving.url = "https://localhost:" + port_text + "/";
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // When the lookup fails there is nothing to free. The host as typed becomes only_at and counts
  // as reachable, so the warning is printed.
  if (::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found) != 0 || !found) {
    serving.only_at = host;
    serving.reachable_from_other_machines = true;
    return serving;
  }
  // Only the first result is looked at: the address the server binds.
  const Reach reach = reach_of(found->ai_addr);
  if (reach == Reach::one_address || reach == Reach::other_loopback)
    serving.only_at = numeric(found->ai_addr);
  ::freeaddrinfo(found);
  // Both loopback classes stay local, while a wildcard binds every interface and so counts as
  // reachable.
  serving.reachable_from_other_machines =
      reach == Reach::wildcard || reach == Reach::one_address;
  return serving;
}

std::string serving_lines(const std::string& host, int port, int pid) {
  const ServingAddress serving = serving_address(host, port);
  std::string lines;
  if (serving.reachable_from_other_machines)
    lines += "velmorad: warning: --host " + host +
             " is no loopback address: the local API is reachable from other machines "
             "(--host 127.0.0.1 keeps it to this one)\n";
  lines += "velmorad: serving the local API on " + serving.url;
  if (!serving.only_at.empty()) {
    const std::string port_text = std::to_string(port);
    lines += " at " + serving.only_at +
             " (its certificate names localhost only: curl --connect-to localhost:" + port_text +
             ":" + serving.only_at + ":" + port_text + ")";
  }
  lines += "; SIGINT or SIGTERM stops it (Ctrl+C in its terminal, kill " + std::to_string(pid) +
           " from another)\n";
  return lines;
}

}  // namespace velmora::daemon
