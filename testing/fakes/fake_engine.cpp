/*
 * Registers routes on an httplib server under the API prefix and wraps each handler so the request
 * is appended to a mutex-guarded list before it is answered. serve() then runs the server in the
 * background on the unix socket. Tests read the record through requests(), or filter it by exact
 * path with requests_to().
 */
#include "testing/fakes/fake_engine.hpp"

namespace velmora::testing {
namespace {

constexpr const char* kApiPrefix = "/v1.41";

}  // namespace

void FakeEngine::answer(const std::string& method, const std::string& pattern, int status,
                        const std::string& body, const std::string& content_type) {
  answer(method, pattern,
         [status, body, content_type](const httplib::Request&, httplib::Response& response) {
           response.status = status;
           response.set_content(body, content_type);
         });
}

void FakeEngine::answer(const std::string& method, const std::string& pattern,
                        httplib::Server::Handler handler) {
  const std::string full = std::string(kApiPrefix) + pattern;
  // Recorded before the answer goes, so a test sees every request its call made.
  auto recorded = [this, handler = std::move(handler)](const httplib::Request& request,
                                                       httplib::Response& response) {
    {
      const std::lock_guard lock(mutex_);
      // The stored path drops as many characters as the prefix has, so it compares with paths
      // written below "/v1.41"; the query stays out of it because params hold it.
      requests_.push_back({request.method, request.path.substr(std::string_view(kApiPrefix).size()),
                           request.params, request.body});
    }
    handler(request, response);
  };
  // Any method other than GET, POST or DELETE throws invalid_argument rather than registering
  // nothing.
  if (method == "GET")
    server_.Get(full, std::move(recorded));
  else if (method == "POST")
    server_.Post(full, std::move(recorded));
  else if (method == "DELETE")
    server_.Delete(full, std::move(recorded));
  else
    throw std::invalid_argument("the fake engine has no method " + method);
}

// The BackgroundServer is built on server_ and the socket path, so routes must already be added.
void FakeEngine::serve() { running_.emplace(&server_, socket_); }

std::vector<FakeEngine::Request> FakeEngine::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<FakeEngine::Request> FakeEngine::requests_to(const std::string& path) const {
  std::vector<Request> matching;
  // requests() copies the list under the lock, and the filtering runs on that copy without holding
  // it.
  for (Request& request : requests())
    if (request.path == path) matching.push_back(std::move(request));
  return matching;
}

}  // namespace velmora::testing
