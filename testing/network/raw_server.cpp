/*
 * One acceptor thread serves a listener socket, either loopback TCP on a kernel-chosen port or a
 * unix socket. Each accepted connection is recorded and handed to the handler on a worker thread,
 * which shuts the socket down when the handler returns. Destruction sets stopping_ and shuts the
 * listener so accept returns, then joins the acceptor. It then shuts every connection, joins the
 * workers and closes the descriptors. The free functions let handlers read a request, write bytes
 * and abort a connection.
 */
#include "testing/network/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "velmora/utils/error.hpp"

namespace velmora::testing {
namespace {

// Appends strerror(errno), so it must be called right after the failing system call.
[[noreturn]] void fail(const std::string& what) {
  throw utils::RuntimeError("raw test server: " + what + ": " + std::strerror(errno));
}

// The Content-Length of a header block, 0 when it has none.
std::size_t content_length(std::string head) {
  // Lowercasing matches the header name in any case: "Content-Length: 12" becomes "content-length:
  // 12".
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = head.find("\r\ncontent-length:");
  // 17 is the length of "\r\ncontent-length:". stoul skips leading spaces before the number.
  return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
}

}  // namespace

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::listen(listener_, 16) != 0)
    fail("cannot listen on 127.0.0.1");
  // getsockname filled address with the port the kernel chose for port 0.
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::RawServer(Handler handler, const std::filesystem::path& socket_path)
    : handler_(std::move(handler)), socket_path_(socket_path) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  // sun_path also needs room for the terminating zero, so a path exactly as long as sun_path is
  // refused.
  if (path.size() >= sizeof address.sun_path) throw utils::ValueError("socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0)
    fail("cannot listen on " + path);
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
  // Set before the shutdown, so accept_loop, woken by the failing accept, sees the flag and
  // returns.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
  acceptor_.join();
  ::close(listener_);
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  // The acceptor has been joined, so connections_ and workers_ no longer grow.
  std::lock_guard lock(mutex_);
  // Shutting each connection down makes a handler blocked in recv or send return, so the joins
  // below can finish.
  for (const int connection : connections_) ::shutdown(connection, SHUT_RDWR);
  for (std::thread& worker : workers_) worker.join();
  // Descriptors are closed only after every worker has ended, so no handler can use a closed or
  // reused descriptor number.
  for (const int connection : connections_) ::close(connection);
}

void RawServer::accept_loop() {
  for (;;) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Checked right after accept returns, so a connection accepted during shutdown is closed
    // without being served.
    if (stopping_) {
      if (connection >= 0) ::close(connection);
      return;
    }
    if (connection < 0) {
      // EINTR and ECONNABORTED only retry; any other error ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
    workers_.emplace_back([this, connection] {
      // The handler runs without mutex_ held, so slow handlers do not block new connections.
      handler_(connection);
      ::shutdown(connection, SHUT_RDWR);  // the answer ends here; the fd closes with the server
    });
  }
}

std::string read_request(int socket) {
  std::string request;
  // wanted stays npos until the blank line ending the head arrives. A head ending at index 100
  // with Content-Length 10 gives 100 + 4 + 10 = 114.
  std::size_t wanted = std::string::npos;  // the whole request's size, once the head is known
  char buffer[1 << 16];
  while (request.size() < wanted) {
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // 0 means the peer closed, and other errors end reading too; what was read so far is answered.
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
    if (wanted == std::string::npos) {
      const auto head_end = request.find("\r\n\r\n");
      if (head_end != std::string::npos)
        wanted = head_end + 4 + content_length(request.substr(0, head_end));
    }
  }
  return request;
}

bool send_text(int socket, std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t sent = ::send(socket, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // A partial send drops only the bytes sent and loops for the rest.
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void reset_connection(int socket) {
  // Connecting a TCP socket to AF_UNSPEC aborts its connection, and the kernel sends the peer a
  // reset; the descriptor stays the server's to close.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  if (::connect(socket, &unspecified, sizeof unspecified) != 0) fail("cannot reset a connection");
}

}  // namespace velmora::testing
