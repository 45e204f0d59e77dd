/*
 * Runs an httplib server's listen loop on a thread the object owns. A constructor binds, either on
 * loopback TCP at a port the server picks or on a unix socket. serve() starts the thread and waits
 * until the server runs, and the destructor stops it and joins. unused_tcp_port asks the kernel
 * for a free port.
 */
#include "testing/network/background_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "velmora/utils/error.hpp"

namespace velmora::testing {

BackgroundServer::BackgroundServer(httplib::Server* server) : server_(server) {
  // bind_to_any_port picks a free port and answers it, or a value of 0 or less when binding fails.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw utils::RuntimeError("test server cannot bind to 127.0.0.1");
  serve();
}

BackgroundServer::BackgroundServer(httplib::Server* server,
                                   const std::filesystem::path& socket_path)
    : server_(server) {
  server_->set_address_family(AF_UNIX);
  // With AF_UNIX set, the first argument is taken as the socket path.
  if (!server_->bind_to_port(socket_path.string(), 80))
    throw utils::RuntimeError("test server cannot bind to " + socket_path.string());
  serve();
}

void BackgroundServer::serve() {
  // Clients keep their connections open for later requests; stopping waits for each one's
  // keep-alive time to run out.
  server_->set_keep_alive_timeout(1);
  // The thread captures this, which is why the object cannot be copied.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only ends a server that is already running.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

BackgroundServer::~BackgroundServer() {
  server_->stop();
  thread_.join();
}

// Binding to port 0 makes the kernel choose a free port, and getsockname reads it back. Once the
// socket closes, another process may take that port.
int unused_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw utils::RuntimeError("cannot find a free TCP port");
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace velmora::testing
