/*
 * Tests http_request against servers run in this process. A fixture runs an httplib server that
 * echoes what it saw, and raw socket servers misbehave on purpose: staying silent, cutting answers
 * short, sending without end or dropping kept connections. Others stand in for a proxy, a Unix
 * socket and TLS servers with self-signed certificates. Each test builds an HttpRequest with
 * designated initialisers and checks the HttpResponse or the exception type: TransferError for
 * transport failures, ValueError for refused input and RequestStopped for a stop token. Several
 * tests count connections to show when a kept connection is reused or a request goes again on a
 * fresh one. Proxy and certificate-bundle settings are set within a block through
 * EnvironmentSetting objects.
 */
#include "velmora/utils/http/http_client.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <thread>

#include "testing/environment_setting.hpp"
#include "testing/files/scoped_folder.hpp"
#include "testing/network/background_server.hpp"
#include "testing/network/raw_server.hpp"
#include "testing/network/tls_certificate.hpp"

namespace velmora::utils {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Answers every request with what it received, so tests can see what went out.
void serve_echo(httplib::Server& server, std::atomic<int>& requests) {
  // The headers report parts of the request back: the method, the Expect header (empty when
  // absent, since get_header_value then gives ""), the content type, and the client port, which
  // tells connections apart.
  const auto echo = [&requests](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    res.set_header("X-Seen-Method", req.method);
    res.set_header("X-Seen-Expect", req.get_header_value("Expect"));
    res.set_header("X-Seen-Type", req.get_header_value("Content-Type"));
    res.set_header("X-Seen-Port", std::to_string(req.remote_port));
    res.set_content(req.body, "application/octet-stream");
  };
  server.Get("/echo", echo);
  server.Post("/echo", echo);
  server.Put("/echo", echo);
  server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    // A 3 MiB answer, large enough to arrive in several pieces and to pass the limits that tests
    // set below it.
    res.set_content(std::string(3 << 20, 'z'), "application/octet-stream");
  });
  server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    // An error status with a body, for the test that error answers are kept in memory rather than
    // streamed.
    res.status = 404;
    res.set_content("no such thing", "text/plain");
  });
}

// Reads the request, then sends nothing until the client goes or 30 s have passed; then a late
// answer, which a working time limit never lets the client see.
void answer_late(int socket) {
  testing::read_request(socket);
  pollfd waiting{.fd = socket, .events = POLLIN, .revents = 0};
  // poll returns 0 only when 30 s pass with neither data nor a close from the client; only then is
  // the late answer sent.
  if (::poll(&waiting, 1, 30'000) == 0)
    testing::send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
}

class HttpClient : public ::testing::Test {
 protected:
  HttpClient() { serve_echo(server_, requests_); }

  std::string url(std::string_view path) const {
    // Uses the port the background server bound.
    return "http://127.0.0.1:" + std::to_string(running_.port()) + std::string(path);
  }

  testing::ScopedFolder folder_;
  // Atomic because handlers run on server threads while the test thread reads it.
  std::atomic<int> requests_ = 0;
  httplib::Server server_;
  // Declared after server_, so it is built after the server it points to and destroyed before it.
  testing::BackgroundServer running_{&server_};
};

TEST_F(HttpClient, SendsBodiesFromMemoryAndFilesWithoutWaitingToContinue) {
  const std::string payload(2 << 20, 'p');  // large enough for libcurl to want 100-continue
  const auto file = folder_.path() / "payload";
  // The temporary stream closes at the end of the statement, so the file is whole before it is
  // sent.
  std::ofstream(file, std::ios::binary) << payload;

  for (const auto& [method, body] :
       {std::pair<std::string, decltype(HttpRequest::body)>{"POST", payload}, {"PUT", file}}) {
    const HttpResponse response = http_request({.method = method,
                                                .url = url("/echo"),
                                                .headers = {{"Content-Type", "text/x-test"}},
                                                .body = body});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, payload) << method;
    EXPECT_EQ(*response.header("x-seen-method"), method);
    // Header lookup ignores case, as the three spellings show.
    EXPECT_EQ(*response.header("X-SEEN-TYPE"), "text/x-test");
    // An empty value means no Expect header went out, so the client never waited for 100 Continue.
    EXPECT_EQ(*response.header("X-Seen-Expect"), "");
  }
  // A POST without a body still tells its length.
  EXPECT_EQ(http_request({.method = "POST", .url = url("/echo")}).status, 200);
  // header returns a pointer, null for a header the answer lacks.
  EXPECT_EQ(http_request({.url = url("/echo")}).header("x-absent"), nullptr);
}

TEST_F(HttpClient, AKeptConnectionServesLaterRequestsOfItsThreadOnly) {
  const auto client_port = [&](const std::string& method) {
    // Returns the client port the server saw, which identifies the TCP connection used.
    return *http_request({.method = method, .url = url("/echo"), .body = std::string("x")})
                .header("x-seen-port");
  };
  const std::string first = client_port("POST");
  // A second request on the same thread reuses the connection, so the port is the same.
  EXPECT_EQ(client_port("PUT"), first);
  std::string other_thread;
  // Another thread gets a connection of its own, so its port differs.
  std::thread([&] { other_thread = client_port("POST"); }).join();
  EXPECT_NE(other_thread, first);
}

TEST_F(HttpClient, StreamsAnAnswerToASinkOrAFile) {
  std::string received;
  int pieces = 0;
  // With a ChunkSink the body goes to the callback piece by piece, and response.body stays empty.
  const HttpResponse streamed =
      http_request({.url = url("/big"), .answer = ChunkSink([&](std::string_view piece) {
                                          received.append(piece);
                                          ++pieces;
                                        })});
  EXPECT_EQ(streamed.status, 200);
  EXPECT_TRUE(streamed.body.empty());
  EXPECT_EQ(received, std::string(3 << 20, 'z'));
  // More than one piece shows that the answer was streamed rather than delivered in one buffer.
  EXPECT_GT(pieces, 1);

  const auto file = folder_.path() / "answer";
  // Longer old content checks that the answer file is replaced, not written over in place.
  std::ofstream(file) << "old content that is longer than the answer";
  http_request({.url = url("/big"), .answer = file});
  EXPECT_EQ(read_file(file), std::string(3 << 20, 'z'));

  const auto empty = folder_.path() / "empty";
  // An empty answer still creates the file, with mode 0600.
  http_request({.method = "POST", .url = url("/echo"), .answer = empty});
  EXPECT_TRUE(std::filesystem::exists(empty));
  struct stat info {};
  ASSERT_EQ(::stat(empty.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The announced length is told before the first byte; what its callback throws ends the request
// with nothing streamed.
TEST_F(HttpClient, TellsTheAnnouncedLengthBeforeTheBody) {
  std::vector<std::string> seen;
  http_request({.url = url("/big"),
                .answer = ChunkSink([&](std::string_view) {
                  // Only the first chunk is recorded, so the expected list is the length followed
                  // by exactly one chunk.
                  if (seen.size() < 2) seen.push_back("chunk");
                }),
                .announced_length = [&](std::uint64_t length) {
                  seen.push_back(std::to_string(length));
                }});
  EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(3 << 20), "chunk"}));

  bool streamed = false;
  EXPECT_THROW(
      http_request({.url = url("/big"),
                    .answer = ChunkSink([&](std::string_view) { streamed = true; }),
                    .announced_length = [](std::uint64_t) { throw ValueError("too long"); }}),
      ValueError);
  EXPECT_FALSE(streamed);
}

TEST_F(HttpClient, AnErrorAnswerIsKeptNotStreamed) {
  const auto file = folder_.path() / "answer";
  bool sink_called = false;
  for (const decltype(HttpRequest::answer)& answer :
       {decltype(HttpRequest::answer)(ChunkSink([&](std::string_view) { sink_called = true; })),
        decltype(HttpRequest::answer)(file)}) {
    // For the 404, the body lands in response.body; the sink is never called and the file is never
    // created.
    const HttpResponse response = http_request({.url = url("/missing"), .answer = answer});
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "no such thing");
  }
  EXPECT_FALSE(sink_called);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(HttpClient, RefusesMalformedHeadersBeforeSending) {
  // Each entry would be misread on the wire: CR LF or LF starting a new line, a NUL, a colon or a
  // space in the name, an empty name.
  const HttpHeaders bad[] = {
      {{"X-Token", "a\r\nInjected: yes"}},
      {{"X-Token", "a\nb"}},
      {{"X-Token", std::string("a\0b", 3)}},
      {{"X-Bad:Name", "v"}},
      {{"", "v"}},
      {{"X Bad", "v"}},
  };
  for (const HttpHeaders& headers : bad)
    EXPECT_THROW(http_request({.url = url("/echo"), .headers = headers}), ValueError);
  // The method is checked the same way.
  EXPECT_THROW(http_request({.method = "GET\r\nX", .url = url("/echo")}), ValueError);
  // No request reached the server, so every refusal came before connecting.
  EXPECT_EQ(requests_, 0);
}

TEST_F(HttpClient, WhatTheSinkThrowsReachesTheCaller) {
  // A type local to this test, so the caller can catch it only if the client lets the sink's
  // exception through as it is.
  struct Full : std::runtime_error {
    Full() : std::runtime_error("disk full") {}
  };
  EXPECT_THROW(http_request({.url = url("/big"),
                             .answer = ChunkSink([](std::string_view) { throw Full(); })}),
               Full);
  // A missing body file raises OSError.
  EXPECT_THROW(
      http_request({.method = "PUT", .url = url("/echo"), .body = folder_.path() / "missing"}),
      OSError);
}

TEST(HttpClientLimits, TimeLimitAndStallGuardEndASilentExchange) {
  const testing::RawServer silent(answer_late);
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/slow";
  for (const HttpRequest& request :
       {HttpRequest{.url = url, .timeout = 200ms}, HttpRequest{.url = url, .stall_time = 1s}}) {
    try {
      http_request(request);
      ADD_FAILURE() << "no error";
    } catch (const TransferError& e) {
      EXPECT_TRUE(e.timed_out()) << e.what();
    }
  }
}

// A stop ends a request that waits for its answer, which the late answer shows it never saw; a
// stop requested before the call sends nothing.
TEST(HttpClientLimits, AStopEndsARequestWhateverItWaitsFor) {
  std::atomic<int> connections = 0;
  // The count tells the stopper when the request is waiting and shows that the second call opens
  // no connection.
  const testing::RawServer silent([&](int socket) {
    ++connections;
    answer_late(socket);
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/slow";
  std::stop_source stop;
  std::thread stopper([&] {
    while (connections == 0) std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  EXPECT_THROW(http_request({.url = url, .stop = stop.get_token()}), RequestStopped);
  stopper.join();

  // The token is already stopped, so this call throws without connecting and the count stays at 1.
  EXPECT_THROW(http_request({.url = url, .stop = stop.get_token()}), RequestStopped);
  EXPECT_EQ(connections, 1);
}

TEST_F(HttpClient, RefusedConnectionsFailWithoutCredentialsInTheText) {
  // Nothing listens on this port, so the connection is refused.
  const std::string port = std::to_string(testing::unused_tcp_port());
  try {
    // A URL with user info, query and fragment; the error text must keep method, scheme, host,
    // port and path and leave out the rest.
    http_request({.url = "http://user:pw@127.0.0.1:" + port + "/path?token=secret#frag"});
    FAIL() << "no error";
  } catch (const TransferError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("GET http://127.0.0.1:" + port + "/path: "), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("pw"), std::string::npos) << text;
    // A refused connection is not reported as a timeout.
    EXPECT_FALSE(e.timed_out());
  }
}

// Each case: what a peer sends before it closes the connection.
TEST(HttpClientLimits, AnswerCutOffBeforeItsEndIsNoAnswer) {
  // The status line only; a head with no blank line; a 100 Continue then an unfinished final head;
  // a body shorter than its Content-Length; a chunk shorter than its size.
  for (const std::string cut_off : {
           "HTTP/1.1 200 OK\r\n",
           "HTTP/1.1 204 No Content\r\nServer: x\r\n",
           "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n",
           "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
           "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
       }) {
    const testing::RawServer peer([&](int socket) {
      testing::read_request(socket);
      testing::send_text(socket, cut_off);
    });
    EXPECT_THROW(http_request({.url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/"}),
                 TransferError)
        << cut_off;
  }
  // An answer without a length ends where the connection does.
  const testing::RawServer peer([](int socket) {
    testing::read_request(socket);
    // HTTP/1.0 with no Content-Length: the body runs until the connection closes, so this counts
    // as a complete answer.
    testing::send_text(socket, "HTTP/1.0 200 OK\r\n\r\nwhole");
  });
  const HttpResponse whole =
      http_request({.url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/"});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "whole");
}

// A server may close a kept connection as the next request comes; that request goes again on a
// fresh connection, its body sent whole once more.
TEST(HttpClientLimits, ARequestWhoseKeptConnectionClosesGoesAgainWhole) {
  const auto file = testing::ScopedFolder();
  const auto body_file = file.path() / "body";
  std::ofstream(body_file, std::ios::binary) << "from a file";
  std::atomic<int> connections = 0;
  const testing::RawServer peer([&](int socket) {
    std::string request = testing::read_request(socket);
    // Odd connections answer once, then read the next request and drop it; even connections echo
    // the body. Each round of the loop below thus uses two connections, four in all.
    if (++connections % 2 == 1) {
      testing::send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nkept");
      testing::read_request(socket);  // the next request, which this connection drops
      return;
    }
    const auto head_end = request.find("\r\n\r\n");
    // Everything after the head is the body; a request with no blank line echoes an empty body.
    const std::string body = head_end == std::string::npos ? "" : request.substr(head_end + 4);
    testing::send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/";
  using Body = decltype(HttpRequest::body);
  for (const Body& body : {Body{std::string("in memory")}, Body{body_file}}) {
    // An odd connection answers "kept" and stays open for the next POST, which it then drops.
    EXPECT_EQ(http_request({.method = "POST", .url = url, .body = std::string()}).body, "kept");
    const HttpResponse again = http_request({.method = "POST", .url = url, .body = body});
    // The echo must be the whole body, so a file body is read again from its start when the
    // request goes again.
    EXPECT_EQ(again.body, std::holds_alternative<std::string>(body) ? "in memory" : "from a file");
  }
  EXPECT_EQ(connections, 4);
}

// A kept connection the server drops while a large body goes (reset, the body half sent) is no
// answer either: the request goes again whole on a fresh connection.
TEST(HttpClientLimits, ARequestWhoseKeptConnectionResetsWhileItsBodyGoesGoesAgain) {
  const std::string large(4 << 20, 'b');
  std::atomic<int> connections = 0;
  const testing::RawServer peer([&](int socket) {
    if (++connections == 1) {
      testing::read_request(socket);
      testing::send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nkept");
      // Once the next request has begun, the connection is dropped with its body unread.
      char head[256];
      // Reads the start of the next request, then resets, so the client sees the reset with its
      // body half sent.
      [[maybe_unused]] const ssize_t got = ::recv(socket, head, sizeof head, 0);
      testing::reset_connection(socket);
      return;
    }
    const std::string request = testing::read_request(socket);
    // The request that goes again carries the full body after its head.
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    testing::send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/";
  // Both requests run on one thread, so the second uses the connection the first kept.
  std::thread([&] {
    EXPECT_EQ(http_request({.method = "POST", .url = url, .body = std::string()}).body, "kept");
    EXPECT_EQ(http_request({.method = "POST", .url = url, .body = large}).body.size(),
              large.size());
  }).join();
  // Two connections: the kept one, and the fresh one used when the request goes again.
  EXPECT_EQ(connections, 2);
}

// Kept bodies stop at their limit, also when the peer would send for ever: an error answer's at
// 1 MiB, a successful answer's at the request's body_limit.
TEST(HttpClientLimits, EndlessAnswersKeptInMemoryStopAtTheirLimit) {
  // The 500 answer meets the fixed 1 MiB error limit and the 200 answer meets body_limit, which is
  // also set to 1 MiB here, so both expect the same body.
  for (const std::string status : {"500 Oops", "200 OK"}) {
    const testing::RawServer endless([&](int socket) {
      testing::read_request(socket);
      testing::send_text(socket, "HTTP/1.1 " + status + "\r\nTransfer-Encoding: chunked\r\n\r\n");
      const std::string chunk = "10000\r\n" + std::string(0x10000, 'e') + "\r\n";
      // Keeps sending until send_text fails once the client has gone.
      while (testing::send_text(socket, chunk)) {
      }
    });
    const HttpResponse response =
        http_request({.url = "http://127.0.0.1:" + std::to_string(endless.port()) + "/",
                      .body_limit = 1 << 20,
                      .timeout = 60s});
    EXPECT_EQ(response.body, std::string(1 << 20, 'e')) << status;
    // body_cut marks a body that stopped at its limit.
    EXPECT_TRUE(response.body_cut) << status;
  }
}

// A body file goes with the length it had when the request began: one that grows meanwhile (a log
// being written) sends no byte past the announced length, so its connection serves the next
// request. The file is far larger than what the sockets buffer before the peer reads the body.
TEST(HttpClientLimits, ABodyFileThatGrowsSendsTheLengthItAnnounced) {
  const testing::ScopedFolder folder;
  const auto file = folder.path() / "growing.log";
  const std::string first((16 << 20) + 12345, 'a');  // not a multiple of a read
  std::ofstream(file, std::ios::binary) << first;
  std::mutex mutex;
  std::string body;          // guarded by mutex
  std::string next_request;  // guarded by mutex
  std::atomic<int> connections = 0;
  const testing::RawServer peer([&](int socket) {
    // Only the first connection is served; a second one means the client did not keep the first.
    if (++connections > 1) return;  // the first was not kept
    std::string head;
    // Reads the head one byte at a time, so no body byte is taken into it.
    for (char c; !head.ends_with("\r\n\r\n") && ::recv(socket, &c, 1, 0) == 1;) head += c;
    // Appends 1 MiB once the request has begun, while most of the body still waits in the file.
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(1 << 20, 'b');
    // Reads exactly the original length; any byte beyond it would stay in the socket and spoil the
    // next request read below.
    std::string received(first.size(), '\0');
    for (std::size_t got = 0; got < received.size();) {
      const ssize_t n = ::recv(socket, received.data() + got, received.size() - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    {
      std::lock_guard lock(mutex);
      body = std::move(received);
    }
    testing::send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // The next request must come on this same connection and begin cleanly.
    std::string next = testing::read_request(socket);
    {
      std::lock_guard lock(mutex);
      next_request = std::move(next);
    }
    testing::send_text(socket, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/";
  // The 60 s limits leave room for sending 16 MiB.
  EXPECT_EQ(http_request({.method = "PUT", .url = url, .body = file, .timeout = 60s}).status, 200);
  EXPECT_EQ(http_request({.url = url + "next", .timeout = 60s}).status, 200);
  std::lock_guard lock(mutex);
  // With == the failure prints only the short message instead of two 16 MiB strings.
  EXPECT_TRUE(body == first) << "the body differs from the file's first length";
  EXPECT_TRUE(next_request.starts_with("GET /next HTTP/1.1\r\n")) << next_request.substr(0, 40);
}

TEST_F(HttpClient, BodyWithinItsLimitIsWhole) {
  // A body_limit equal to the body's size keeps the body whole, not cut.
  const HttpResponse response = http_request({.url = url("/big"), .body_limit = 3 << 20});
  EXPECT_EQ(response.body.size(), std::size_t{3} << 20);
  EXPECT_FALSE(response.body_cut);
}

TEST_F(HttpClient, LoopbackHostsBypassTheProxyOthersUseIt) {
  std::atomic<int> proxied = 0;
  std::mutex mutex;
  std::string proxied_request;
  const testing::RawServer proxy([&](int socket) {
    const std::string request = testing::read_request(socket);
    {
      std::lock_guard lock(mutex);
      proxied_request = request;
    }
    ++proxied;
    testing::send_text(socket, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
  });
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // Both proxy variables point at the raw proxy, and the empty no_proxy exempts no host.
  const testing::EnvironmentSetting http_proxy("http_proxy", proxy_url);
  const testing::EnvironmentSetting https_proxy("https_proxy", proxy_url);
  const testing::EnvironmentSetting no_proxy("no_proxy", "");

  const std::string port = std::to_string(running_.port());
  // LocalHost shows that the loopback check ignores case.
  for (const std::string host : {"127.0.0.1", "localhost", "LocalHost"}) {
    EXPECT_EQ(http_request({.url = "http://" + host + ":" + port + "/echo"}).status, 200) << host;
  }
  EXPECT_EQ(proxied, 0);

  // A host that is not loopback goes to the proxy, whose own 502 comes back, so that host never
  // has to be reached.
  EXPECT_EQ(http_request({.url = "http://192.0.2.7/somewhere"}).status, 502);
  EXPECT_EQ(proxied, 1);
  std::lock_guard lock(mutex);
  // A proxied request carries the absolute URL in its request line.
  EXPECT_TRUE(proxied_request.starts_with("GET http://192.0.2.7/somewhere ")) << proxied_request;
}

TEST(HttpClientUnixSocket, RequestsGoToTheSocket) {
  const testing::ScopedFolder folder;
  const std::string socket = (folder.path() / "server.sock").string();
  httplib::Server server;
  server.Get("/v1/ping", [](const httplib::Request& req, httplib::Response& res) {
    // Echoes the Host header, which shows that the URL's host is still sent although the
    // connection goes to the socket.
    res.set_content("pong from " + req.get_header_value("Host"), "text/plain");
  });
  const testing::BackgroundServer running(&server, socket);
  const HttpResponse response =
      http_request({.url = "http://localhost/v1/ping", .unix_socket = socket});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "pong from localhost");
}

// A TLS server answering "hello" at /hello; with client_ca, it requires a client certificate
// that this authority signed.
std::unique_ptr<httplib::SSLServer> hello_server(const testing::TlsFiles& files,
                                                 const char* client_ca = nullptr) {
  // With client_ca given, the server requires a client certificate signed by it.
  auto server =
      std::make_unique<httplib::SSLServer>(files.cert.c_str(), files.key.c_str(), client_ca);
  server->Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "text/plain");
  });
  return server;
}

std::string hello_url(const testing::BackgroundServer& running) {
  return "https://localhost:" + std::to_string(running.port()) + "/hello";
}

TEST(HttpsClient, ServerCertificatesAreVerified) {
  const testing::ScopedFolder folder;
  const auto server_files = testing::make_self_signed_certificate(folder.path(), "server");
  const auto other_files = testing::make_self_signed_certificate(folder.path(), "other");
  const auto server = hello_server(server_files);
  const testing::BackgroundServer running(server.get());
  const std::string url = hello_url(running);

  // Nothing trusts the self-signed certificate yet, so verification fails.
  EXPECT_THROW(http_request({.url = url}), TransferError);
  {
    // The extra bundle named by the environment variable adds trust in the server's certificate.
    const testing::EnvironmentSetting extra("VELMORA_CA_FILE", server_files.cert.string());
    EXPECT_EQ(http_request({.url = url}).body, "hello");
    // Trusting another authority in place of the system's still adds the extra bundle.
    EXPECT_EQ(http_request({.url = url, .trusted_ca_file = other_files.cert}).body, "hello");
  }
  EXPECT_EQ(http_request({.url = url, .trusted_ca_file = server_files.cert}).body, "hello");
  // Without the extra bundle, trusting only the other authority fails verification.
  EXPECT_THROW(http_request({.url = url, .trusted_ca_file = other_files.cert}), TransferError);

}

TEST(HttpsClient, UnusableAuthorityBundleFailsOnlyRequestsThatVerifyTls) {
  const testing::ScopedFolder folder;
  const auto server_files = testing::make_self_signed_certificate(folder.path(), "server");
  const auto tls_server = hello_server(server_files);
  const testing::BackgroundServer tls_running(tls_server.get());
  httplib::Server plain_server;
  plain_server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("plain hello", "text/plain");
  });
  const testing::BackgroundServer plain_running(&plain_server);
  const auto garbage = folder.path() / "garbage.pem";
  std::ofstream(garbage) << "not a certificate\n";

  // A file that does not exist and a file that holds no certificate.
  for (const auto& bundle : {folder.path() / "none.pem", garbage}) {
    const testing::EnvironmentSetting extra("VELMORA_CA_FILE", bundle.string());
    try {
      http_request({.url = hello_url(tls_running)});
      ADD_FAILURE() << "no error for " << bundle;
    } catch (const TransferError& e) {
      const std::string text = e.what();
      // The error names both the variable and the bundle's path.
      EXPECT_NE(text.find("VELMORA_CA_FILE"), std::string::npos) << text;
      EXPECT_NE(text.find(bundle.string()), std::string::npos) << text;
    }
    const std::string plain_url =
        "http://127.0.0.1:" + std::to_string(plain_running.port()) + "/hello";
    // Plain HTTP needs no bundle, so the same bad setting does not affect it.
    EXPECT_EQ(http_request({.url = plain_url}).body, "plain hello");
  }
}

TEST(HttpsClient, PresentsAClientCertificate) {
  const testing::ScopedFolder folder;
  const auto server_files = testing::make_self_signed_certificate(folder.path(), "server");
  const auto client_files = testing::make_self_signed_certificate(folder.path(), "client");
  const auto server = hello_server(server_files, client_files.cert.c_str());
  const testing::BackgroundServer running(server.get());
  HttpRequest request{.url = hello_url(running), .trusted_ca_file = server_files.cert};

  // Without a client certificate the server refuses the handshake.
  EXPECT_THROW(http_request(request), TransferError);
  request.client_cert = client_files.cert;
  request.client_key = client_files.key;
  EXPECT_EQ(http_request(request).body, "hello");
}

// A request made while the process exits still goes out and comes back: here from an exit
// handler registered before anything of the request was made in the exiting process, so that, as
// for a static object's destructor, the thread's own objects and the static objects made since
// are gone by then. The server runs in this process, the exiting one is a child of it.
TEST(HttpsClient, ARequestMadeWhileTheProcessExitsWorks) {
  const testing::ScopedFolder folder;
  const auto files = testing::make_self_signed_certificate(folder.path(), "server");
  const auto server = hello_server(files);
  const testing::BackgroundServer running(server.get());
  // Static, so the captureless lambda passed to atexit can reach them, as atexit takes a plain
  // function pointer.
  static std::string url;
  static std::filesystem::path authority;
  url = hello_url(running);
  authority = files.cert;
  // The fast style forks without re-running the program, so the child inherits these statics and
  // can reach the running server.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        std::atexit([] {
          const HttpResponse late = http_request({.url = url, .trusted_ca_file = authority});
          // _Exit ends at once with 0 for the right body or 3 for a wrong one.
          std::_Exit(late.body == "hello" ? 0 : 3);
        });
        if (http_request({.url = url, .trusted_ca_file = authority}).body != "hello") std::_Exit(2);
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora::utils
