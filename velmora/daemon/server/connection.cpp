#include "velmora/daemon/server/connection.hpp"

#include <httplib.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

namespace velmora::daemon {
namespace {

// Answers gathered before they are written, when the client sent many requests at once.
constexpr std::size_t kAnswerBatch = std::size_t{64} << 10;
// Memory a buffer keeps between requests; a larger one goes back after its request.
constexpr std::size_t kKeptBuffer = std::size_t{64} << 10;
// What a lingering connection reads and drops in one turn.
constexpr std::size_t kLingerBytesPerTurn = std::size_t{256} << 10;
constexpr std::size_t kReadChunk = std::size_t{16} << 10;

// One whole request as the parser reads it, and the buffer its answer goes to: the answer is
// written in one piece once the parser is done, and no system call happens meanwhile.
class BufferedStream final : public httplib::Stream {
 public:
  BufferedStream(std::string_view request, std::string& answer, const ConnectionEnds& ends,
                 int socket)
      : request_(request), answer_(answer), ends_(ends), socket_(socket) {}

  bool is_readable() const override { return !request_.empty(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* to, size_t size) override {
    const std::size_t n = std::min(size, request_.size());
    if (n == 0) read_past_end_ = true;
    std::memcpy(to, request_.data(), n);
    request_.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* from, size_t size) override {
    answer_.append(from, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = ends_.peer_ip;
    port = ends_.peer_port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = ends_.local_ip;
    port = ends_.local_port;
  }
  socket_t socket() const override { return socket_; }

  // Whether the parser asked for more than the request held.
  bool read_past_end() const noexcept { return read_past_end_; }

 private:
  std::string_view request_;
  std::string& answer_;
  const ConnectionEnds& ends_;
  const int socket_;
  bool read_past_end_ = false;
};

// Whether an answer of that status refuses a request the server could not read whole: what
// follows it on the connection cannot be trusted.
bool refuses_framing(int status) {
  return status == 400 || status == 413 || status == 414 || status == 431;
}

void release_if_large(std::string& buffer) {
  if (buffer.empty() && buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
}

}  // namespace

Connection::Connection(int socket, SSL_CTX* context, ConnectionEnds ends,
                       const ServerBounds& bounds, Clock::time_point now)
    : socket_(socket),
      ssl_(SSL_new(context), &SSL_free),
      ends_(std::move(ends)),
      bounds_(bounds),
      now_(now),
      last_served_(now) {
  enter(Phase::kIdle, now);
  if (ssl_) {
    SSL_set_fd(ssl_.get(), socket_);
    SSL_set_accept_state(ssl_.get());
  } else {
    ERR_clear_error();
    enter(Phase::kDone, now);
  }
}

Connection::~Connection() { ::close(socket_); }

void Connection::enter(Phase phase, Clock::time_point since) noexcept {
  phase_ = phase;
  deadline_ = deadline_in(phase, since);
}

Connection::Clock::time_point Connection::deadline_in(Phase phase,
                                                       Clock::time_point since) const noexcept {
  switch (phase) {
    case Phase::kIdle: return since + bounds_.idle_time;
    case Phase::kHandshake: return since + bounds_.handshake_time;
    case Phase::kReading:
    case Phase::kWriting: return since + bounds_.request_time;
    case Phase::kLingering: return since + bounds_.linger_time;
    case Phase::kDone: break;
  }
  return since;
}

Connection::Wait Connection::advance(const RequestServer& serve, Clock::time_point now) {
  now_ = now;
  turn_ = 0;
  just_answered_ = false;  // it woke: the socket has something
  if (!secured_ && phase_ != Phase::kDone) {
    if (phase_ == Phase::kIdle) enter(Phase::kHandshake, now);  // its first byte came
    ERR_clear_error();
    const int shaken = SSL_do_handshake(ssl_.get());
    if (shaken != 1) return after_failure(shaken);
    secured_ = true;
    enter(Phase::kIdle, now);
  }
  for (Wait blocked = Wait::kDone;;) {
    if (phase_ == Phase::kLingering) return linger();
    if (phase_ == Phase::kDone) return Wait::kDone;
    if (turn_ >= bounds_.records_per_turn) return Wait::kTurn;
    if (phase_ == Phase::kWriting) {
      if (!send(blocked)) return blocked;
    } else if (!serve_buffered(serve)) {
      // Nothing whole to answer: read on, unless an answer has just gone and nothing more waits
      // in the TLS session; then the socket says when the client sends again.
      if (just_answered_ && !SSL_has_pending(ssl_.get())) return Wait::kRead;
      if (!receive(blocked)) return blocked;
    }
  }
}

Connection::Wait Connection::after_failure(int result) {
  switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ: return Wait::kRead;
    case SSL_ERROR_WANT_WRITE: return Wait::kWrite;
    default:  // the client went, or spoke no TLS
      ERR_clear_error();
      enter(Phase::kDone, now_);
      return Wait::kDone;
  }
}

bool Connection::serve_buffered(const RequestServer& serve) {
  bool served = false;
  while (!close_after_ && output_.size() < kAnswerBatch && turn_ < bounds_.records_per_turn) {
    const RequestExtent extent = framing_.extent(input_);
    if (extent.length == 0) break;
    ++turn_;
    const bool last = extent.close_after || ++requests_ >= kMaxRequestsPerConnection;
    BufferedStream stream(std::string_view(input_).substr(0, extent.length), output_.bytes(),
                          ends_, socket_);
    const EndsConnection ends_connection = [last, &stream](int status) {
      return last || stream.read_past_end() || refuses_framing(status);
    };
    WrittenAnswer answer;
    try {
      answer = serve(stream, ends_connection);
    } catch (const std::exception&) {
      // out of memory, say: this connection ends, the server goes on
    }
    input_.erase(0, extent.length);
    close_after_ = answer.status == 0 || answer.last;
    output_.append(std::move(answer.kept_body));  // after its head
    served = true;
  }
  if (!served) return false;
  release_if_large(input_);
  now_ = Clock::now();  // the handlers took their time
  if (output_.empty())
    begin_lingering();  // no answer was written: the connection ends
  else
    enter(Phase::kWriting, now_);
  return true;
}

// False when the socket would block or the turn is over (blocked says which), or the connection
// failed. An answer may take as long as its reader goes on reading: each record the socket takes
// gives it another request time.
bool Connection::send(Wait& blocked) {
  while (!output_.empty()) {
    if (turn_ >= bounds_.records_per_turn) {
      blocked = Wait::kTurn;
      return false;
    }
    const std::string_view next = output_.unwritten();
    std::size_t written = 0;
    ERR_clear_error();
    const int done = SSL_write_ex(ssl_.get(), next.data(), next.size(), &written);
    if (done != 1) {
      blocked = after_failure(done);
      return false;
    }
    output_.written(written);
    ++turn_;
    enter(Phase::kWriting, now_);
  }
  release_if_large(output_.bytes());
  just_answered_ = true;
  last_served_ = now_;
  if (close_after_)
    begin_lingering();
  else
    enter(input_.empty() ? Phase::kIdle : Phase::kReading, now_);
  return true;
}

// False when nothing came (blocked says what the connection waits for) or the connection ended.
bool Connection::receive(Wait& blocked) {
  std::array<char, kReadChunk> chunk;
  std::size_t got = 0;
  ERR_clear_error();
  const int done = SSL_read_ex(ssl_.get(), chunk.data(), chunk.size(), &got);
  if (done != 1) {
    blocked = after_failure(done);
    return false;
  }
  // A request begins: its time counts from now, not from the turn's start.
  if (phase_ == Phase::kIdle) enter(Phase::kReading, Clock::now());
  input_.append(chunk.data(), got);
  ++turn_;
  just_answered_ = false;
  return true;
}

void Connection::begin_lingering() {
  ERR_clear_error();
  SSL_shutdown(ssl_.get());  // the close notification, when the socket takes it
  ERR_clear_error();
  ::shutdown(socket_, SHUT_WR);
  enter(Phase::kLingering, now_);
}

Connection::Wait Connection::linger() {
  std::array<char, kReadChunk> dropped;
  for (std::size_t total = 0; total < kLingerBytesPerTurn;) {
    const ssize_t got = ::read(socket_, dropped.data(), dropped.size());
    if (got > 0) {
      total += static_cast<std::size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Wait::kRead;
    enter(Phase::kDone, now_);  // the client closed, or the connection failed
    return Wait::kDone;
  }
  return Wait::kRead;  // the rest on another turn
}

}  // namespace velmora::daemon
