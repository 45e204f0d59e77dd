/*
 * Serves a fake party over HTTPS: one handler takes every GET, POST, PUT and DELETE, records the
 * request, waits while its path is held, and answers with the next scripted answer for that path
 * or else with the route's. record() is the one place where requests are counted, logged and
 * matched to scripts, all under mutex_, so routed, scripted and file store requests are counted
 * alike. A file store adds its own PUT and GET handlers under its prefix, registered before the
 * catch-all ones. They stream bodies through disk, record requests without bodies and never wait
 * on a hold. The destructor wakes held requests before it stops the server.
 */
#include "testing/fakes/fake_https_server.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "velmora/utils/error.hpp"

namespace velmora::testing {
namespace {

// The limit of every request body: file store uploads stream to disk, the others are held in
// memory (tests send small ones).
constexpr std::size_t kMaxRequestBody = std::size_t{16} << 30;
// Upper bound on each read a file store GET makes from disk: when the server asks for 1,000,000
// bytes, one call reads 262,144, and the server asks again for the rest.
constexpr std::size_t kFileChunk = std::size_t{256} << 10;
// Once a push makes requests_ 10,001 long, record() drops the oldest, so requests() holds the
// latest 10,000.
constexpr std::size_t kMaxRecorded = 10'000;
constexpr std::size_t kKeptConnectionRequests = 1000;  // a common web server's default

// The four-iterator std::equal is false when the lengths differ, so "Host" never matches "Hos";
// letters compare without regard to case.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// File store handlers pass with_body false, so upload contents never enter the request log.
RecordedRequest recorded(const httplib::Request& req, bool with_body) {
  RecordedRequest request{req.method, req.path, {}, with_body ? req.body : std::string()};
  for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
  return request;
}

// set_content also sets Content-Type from answer.content_type, which is why Answer::headers need
// not carry it.
void reply(httplib::Response& res, const Answer& answer) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  res.set_content(answer.body, answer.content_type);
}

// The file name of a store path: empty unless it is made of letters, digits, '.', '-' and '_'
// and does not start with '.'.
std::string store_file_name(std::string_view path, std::string_view prefix) {
  // With prefix "/storage/", the path "/storage/a-1.bin" gives "a-1.bin". "/storage/../x" gives
  // empty because '/' is not allowed, "/storage/.env" is empty for its leading '.', and
  // "/storage/" alone is empty.
  if (!path.starts_with(prefix)) return {};
  const std::string_view name = path.substr(prefix.size());
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
  return plain && !name.empty() && name.front() != '.' ? std::string(name) : std::string();
}

}  // namespace

// A linear search in arrival order, so the first of repeated headers wins.
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return {};
}

// The scheme match is case-sensitive, so "bearer abc" yields an empty token.
std::string RecordedRequest::bearer_token() const {
  constexpr std::string_view kScheme = "Bearer ";
  const std::string authorization = header("Authorization");
  return authorization.starts_with(kScheme) ? authorization.substr(kScheme.size()) : std::string();
}

FakeHttpsServer::FakeHttpsServer(const TlsFiles& tls, Route route, std::optional<FileStore> store,
                                 std::size_t threads)
    : route_(std::move(route)), server_(tls.cert.c_str(), tls.key.c_str()) {
  // Checked before any handler is registered, so a bad certificate or key fails construction at
  // once.
  if (!server_.is_valid()) throw utils::RuntimeError("fake server cannot load its certificate");
  // The server calls this factory for its task queue, so threads is the number of workers.
  server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_.set_payload_max_length(kMaxRequestBody);
  server_.set_tcp_nodelay(true);
  // A connection is kept for many requests, as a real backend keeps it; a kept connection holds
  // a worker while it waits for its next request, so one worker serves one request each.
  server_.set_keep_alive_max_count(threads == 1 ? 1 : kKeptConnectionRequests);
  if (store) serve_file_store(*store);
  // An exception from the route becomes a 500 with the exception text as the body, and the worker
  // keeps serving.
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    try {
      reply(res, answer(recorded(req, true)));
    } catch (const std::exception& failure) {
      reply(res, {500, failure.what(), "text/plain"});
    }
  };
  // These patterns match every path; paths under a file store prefix are taken by its handlers,
  // registered earlier.
  server_.Get(".*", handle);
  server_.Post(".*", handle);
  server_.Put(".*", handle);
  server_.Delete(".*", handle);
  // Started last, after every handler is registered, so no request arrives before routing is in
  // place.
  running_ = std::make_unique<BackgroundServer>(&server_);
}

FakeHttpsServer::~FakeHttpsServer() {
  {
    std::lock_guard lock(mutex_);
    // Setting closing_ under the lock and then notifying makes every held wait in answer() return.
    // Otherwise the server's threads would stay blocked and stopping them in running_.reset()
    // would not finish.
    closing_ = true;
  }
  released_.notify_all();
  running_.reset();
}

std::string FakeHttpsServer::authority() const {
  return "127.0.0.1:" + std::to_string(running_->port());
}

std::string FakeHttpsServer::url() const { return "https://" + authority(); }

// Answers are appended to the path's queue, so earlier scripts answer first; times of 0 or less
// adds nothing. The path must equal the request path exactly.
void FakeHttpsServer::script(const std::string& path, const Answer& answer, int times) {
  std::lock_guard lock(mutex_);
  auto& queue = scripted_[path];
  for (int i = 0; i < times; ++i) queue.push_back(answer);
}

// A path never requested gives 0, and the lookup adds no entry.
int FakeHttpsServer::calls(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = calls_.find(path);
  return found == calls_.end() ? 0 : found->second;
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  // Copies under the lock, so the caller's vector stays fixed while the server keeps appending.
  return {requests_.begin(), requests_.end()};
}

// Counting, logging and taking the script happen under one lock, so concurrent requests to one
// path each take a different scripted answer, in the order they were recorded.
std::optional<Answer> FakeHttpsServer::record(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  ++calls_[request.path];
  requests_.push_back(request);
  if (requests_.size() > kMaxRecorded) requests_.pop_front();
  const auto queue = scripted_.find(request.path);
  // An emptied queue stays in scripted_ and simply yields nothing more.
  if (queue == scripted_.end() || queue->second.empty()) return std::nullopt;
  Answer scripted = std::move(queue->second.front());
  queue->second.pop_front();
  return scripted;
}

void FakeHttpsServer::hold(const std::string& path) {
  std::lock_guard lock(mutex_);
  held_.insert(path);
}

void FakeHttpsServer::release(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    held_.erase(path);
  }
  // Notifies after the lock is released, so woken waiters can take the mutex at once.
  released_.notify_all();
}

Answer FakeHttpsServer::answer(const RecordedRequest& request) {
  // Recording comes before the hold, so calls() and requests() already show a held request, and
  // its scripted answer is already taken from the queue.
  std::optional<Answer> scripted = record(request);
  {
    std::unique_lock lock(mutex_);
    // The predicate is checked again on every wake, so releasing another path leaves this request
    // waiting.
    released_.wait(lock, [&] { return closing_ || !held_.contains(request.path); });
  }
  // route_ runs without mutex_, so several routes may run at once.
  if (!scripted) return route_(request);
  // The route's own answer is dropped, but anything it changed stays changed.
  if (scripted->served_all_the_same) route_(request);
  return std::move(*scripted);
}

void FakeHttpsServer::serve_file_store(const FileStore& store) {
  const std::string pattern = store.prefix + ".*";
  // store is copied into each handler, so the handlers keep working after the caller's FileStore
  // goes.
  server_.Put(pattern, [this, store](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& read_body) {
    const std::string name = store_file_name(req.path, store.prefix);
    // The body goes to "<name>.partial" and is renamed only once it arrived whole, so a GET never
    // sees half an upload under name.
    const auto partial = store.folder / (name + ".partial");
    std::ofstream file;
    if (!name.empty()) file.open(partial, std::ios::binary | std::ios::trunc);
    // whole is false when the connection ended before the body did.
    const bool whole = read_body([&](const char* data, std::size_t length) {
      file.write(data, static_cast<std::streamsize>(length));  // read whole even when refused
      return true;
    });
    file.close();
    // The script is checked only after the body is read, and wins over both the name check and
    // storing.
    if (auto scripted = record(recorded(req, false))) return reply(res, *scripted);
    if (name.empty()) return reply(res, {400, "Bad storage name", "text/plain"});
    // !file after close() also catches a failed write or close.
    if (!whole || !file) {
      std::filesystem::remove(partial);
      return reply(res, {500, "Cannot store the file", "text/plain"});
    }
    // std::filesystem::rename replaces an existing file of that name, so a second PUT overwrites
    // the first.
    std::filesystem::rename(partial, store.folder / name);
    reply(res, {200, "", "text/plain"});
  });
  server_.Get(pattern, [this, store](const httplib::Request& req, httplib::Response& res) {
    // A GET checks its script first, so a scripted path needs no file.
    if (auto scripted = record(recorded(req, false))) return reply(res, *scripted);
    const std::string name = store_file_name(req.path, store.prefix);
    // The server keeps the content provider after this handler returns, so the stream is
    // shared-owned by that lambda.
    auto file = std::make_shared<std::ifstream>(store.folder / name, std::ios::binary);
    if (name.empty() || !*file) return reply(res, {404, "No such file", "text/plain"});
    const auto size = std::filesystem::file_size(store.folder / name);
    // The size is declared up front, so the server calls the provider at rising offsets until size
    // bytes have gone out.
    res.set_content_provider(
        size, "application/octet-stream",
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::vector<char> chunk(std::min(length, kFileChunk));
          file->seekg(static_cast<std::streamoff>(offset));
          file->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
          // Returning false when nothing could be read ends the transfer instead of looping on a
          // file shorter than size.
          if (file->gcount() <= 0) return false;
          sink.write(chunk.data(), static_cast<std::size_t>(file->gcount()));
          return true;
        });
  });
}

}  // namespace velmora::testing
