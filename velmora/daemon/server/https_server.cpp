#include "velmora/daemon/server/https_server.hpp"

#include <httplib.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "velmora/daemon/bounds.hpp"
#include "velmora/daemon/routing/cross_origin.hpp"
#include "velmora/daemon/routing/dispatcher.hpp"
#include "velmora/daemon/server/connection_loop.hpp"
#include "velmora/daemon/server/request_framing.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::daemon {
namespace {

// An httplib request as the dispatcher reads it.
class ServedRequest final : public ApiRequest {
 public:
  explicit ServedRequest(const httplib::Request& request) : request_(request) {}

  std::string_view method() const noexcept override { return request_.method; }
  std::string_view path() const noexcept override { return request_.path; }
  std::string_view body() const noexcept override { return request_.body; }
  std::string_view header(std::string_view name) const override {
    const auto found = request_.headers.find(std::string(name));  // the first of that name
    return found == request_.headers.end() ? std::string_view() : std::string_view(found->second);
  }

 private:
  const httplib::Request& request_;
};

// The request this thread answers: what the connection asks of its answer, and what it is told.
struct AnswerUnderWay {
  explicit AnswerUnderWay(const EndsConnection& ends) : ends_connection(ends) {}

  const EndsConnection& ends_connection;
  bool client_closes = false;  // httplib sets it once it has read the head
  WrittenAnswer written;
};
thread_local AnswerUnderWay* t_answer = nullptr;

// Points t_answer at answer while it lives.
class AnswerHandOver {
 public:
  explicit AnswerHandOver(AnswerUnderWay& answer) { t_answer = &answer; }
  ~AnswerHandOver() { t_answer = nullptr; }
  AnswerHandOver(const AnswerHandOver&) = delete;
  AnswerHandOver& operator=(const AnswerHandOver&) = delete;
};

// Called by httplib just before it writes an answer's head, whose status is final then: settles
// whether the answer is the connection's last, and makes the head say so, in place of how long
// the connection is kept.
void settle_head(const httplib::Request&, httplib::Response& response) {
  WrittenAnswer& written = t_answer->written;
  written.status = response.status;
  written.last = t_answer->client_closes || t_answer->ends_connection(response.status);
  if (!written.last) return;
  response.headers.erase("Keep-Alive");
  response.headers.erase("Connection");
  response.set_header("Connection", "close");
}

void send(ApiAnswer answer, httplib::Response& response) {
  response.status = answer.status;
  for (auto& [name, value] : answer.headers) response.set_header(name, value);
  response.set_content(std::move(answer.body), answer.content_type.c_str());
}

// Whether httplib reads the request's body before it is answered: one that declares a body, of a
// method that takes one. Any other request is whole after its head.
bool body_is_read(const httplib::Request& request) {
  return takes_body(request.method) &&
         (request.has_header("Content-Length") || request.has_header("Transfer-Encoding"));
}

std::string listen_failure(const std::string& host, int port, std::string_view reason) {
  std::string text = "cannot listen on " + host + " port " + std::to_string(port);
  if (!reason.empty()) text.append(": ").append(reason);
  return text;
}

}  // namespace

// cpp-httplib's server as the parser and answerer of requests read whole elsewhere.
class HttpsServer::RequestAnswerer final : public httplib::Server {
 public:
  RequestAnswerer(const Dispatcher* dispatcher, std::chrono::milliseconds idle_time);

  WrittenAnswer answer(httplib::Stream& stream, const EndsConnection& ends_connection) {
    AnswerUnderWay answer(ends_connection);
    const AnswerHandOver hand_over(answer);
    // Never told to close: settle_head decides that for every answer.
    if (!process_request(stream, false, answer.client_closes, whole_answers_)) return {};
    return std::move(answer.written);
  }

 private:
  // httplib answers a "Range" header with a part of any answer; the API serves whole answers.
  const std::function<void(httplib::Request&)> whole_answers_ = [](httplib::Request& request) {
    request.ranges.clear();
  };
};

HttpsServer::RequestAnswerer::RequestAnswerer(const Dispatcher* dispatcher,
                                              std::chrono::milliseconds idle_time) {
  // For the "Keep-Alive" header it writes.
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(idle_time).count());
  set_keep_alive_max_count(kMaxRequestsPerConnection);
  set_payload_max_length(kMaxRequestBody);
  const auto dispatch = [dispatcher](const httplib::Request& request,
                                     httplib::Response& response) {
    ApiAnswer answer = dispatcher->answer(ServedRequest(request));
    KeptText kept_body = std::move(answer.kept_body);
    // The head gives the kept body's length, as httplib gives that of a body of the answer's own.
    if (kept_body) response.set_header("Content-Length", std::to_string(kept_body->size()));
    send(std::move(answer), response);
    if (kept_body && request.method != "HEAD") t_answer->written.kept_body = std::move(kept_body);
  };
  // Every request is answered before httplib routes it, but for those with a body to read first.
  // So a POST without a body is whole after its headers, and every method reaches the dispatcher.
  set_pre_routing_handler([dispatch](const httplib::Request& request, httplib::Response& response) {
    if (body_is_read(request)) return httplib::Server::HandlerResponse::Unhandled;
    dispatch(request, response);
    return httplib::Server::HandlerResponse::Handled;
  });
  // httplib answers those by their method, once it has read the body: the methods that take one.
  Post(".*", httplib::Server::Handler(dispatch));
  Put(".*", httplib::Server::Handler(dispatch));
  Patch(".*", httplib::Server::Handler(dispatch));

  // Errors httplib answers itself (a malformed request, a body too large) get our page.
  set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request& request, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        ApiAnswer answer = error_answer(response.status);
        add_cross_origin_headers(ServedRequest(request), answer);
        send(std::move(answer), response);
        return httplib::Server::HandlerResponse::Handled;
      }));
  set_post_routing_handler(settle_head);
  set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        send(error_answer(500), response);
      });
}

struct HttpsServer::TlsContext {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context{SSL_CTX_new(TLS_server_method()),
                                                            &SSL_CTX_free};
};

HttpsServer::HttpsServer(const Dispatcher* dispatcher, const ServerBounds& bounds)
    : answerer_(std::make_unique<RequestAnswerer>(dispatcher, bounds.idle_time)),
      tls_(std::make_unique<TlsContext>()) {
  SSL_CTX* const context = tls_->context.get();
  if (!context || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
    ERR_clear_error();
    throw utils::RuntimeError("cannot make the TLS context of the local API");
  }
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // Answers are written piece by piece as the socket takes them; a record is read with what
  // follows it in one call.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_read_ahead(context, 1);
  loop_ = std::make_unique<ConnectionLoop>(
      context,
      [answerer = answerer_.get()](httplib::Stream& stream, const EndsConnection& ends_connection) {
        return answerer->answer(stream, ends_connection);
      },
      bounds);
}

HttpsServer::HttpsServer(const Dispatcher* dispatcher, const std::filesystem::path& cert_file,
                         const std::filesystem::path& key_file, const ServerBounds& bounds)
    : HttpsServer(dispatcher, bounds) {
  present(cert_file, key_file);
}

void HttpsServer::present(const std::filesystem::path& cert_file,
                          const std::filesystem::path& key_file) {
  SSL_CTX* const context = tls_->context.get();
  if (SSL_CTX_use_certificate_chain_file(context, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context) != 1) {
    ERR_clear_error();
    throw utils::RuntimeError("cannot load the TLS certificate " + cert_file.string() +
                              " and key " + key_file.string());
  }
  presented_ = true;
}

HttpsServer::~HttpsServer() {
  if (listening_socket_ >= 0) ::close(listening_socket_);
}

void HttpsServer::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int failure = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found))
    throw utils::RuntimeError(listen_failure(host, port, ::gai_strerror(failure)));
  int error = 0;
  for (const addrinfo* address = found; address && listening_socket_ < 0;
       address = address->ai_next) {
    const int socket = ::socket(address->ai_family,
                                address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                address->ai_protocol);
    if (socket < 0) {
      error = errno;
      continue;
    }
    // Address reuse after a restart, never a port shared with another socket.
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(socket, address->ai_addr, address->ai_addrlen) == 0 &&
        ::listen(socket, SOMAXCONN) == 0) {
      listening_socket_ = socket;
    } else {
      error = errno;
      ::close(socket);
    }
  }
  ::freeaddrinfo(found);
  if (listening_socket_ < 0)
    throw utils::RuntimeError(listen_failure(host, port, error ? std::strerror(error) : ""));
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  ::getsockname(listening_socket_, reinterpret_cast<sockaddr*>(&bound), &size);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                            : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  host_ = host;
}

void HttpsServer::serve() {
  if (listening_socket_ < 0) throw utils::RuntimeError("the local API serves only once bound");
  if (!presented_) throw utils::RuntimeError("the local API serves only with its TLS identity");
  ConnectionEnds local;
  local.local_ip = host_;
  local.local_port = port_;
  loop_->run(listening_socket_, local);
}

void HttpsServer::stop() noexcept { loop_->stop(); }

std::size_t HttpsServer::connections() const { return loop_->connections(); }

}  // namespace velmora::daemon
