/*
 * Sends one request to velmorad's local API and wraps the reply as an ApiAnswer; checked then
 * turns an answer into its JSON or a CommandFailure. Only a missing answer throws inside call. Any
 * status, JSON body or not, is returned for the caller to judge through succeeded and message.
 */
#include "velmora/cli/local_api.hpp"

#include <exception>

#include "velmora/cli/command_failure.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/http/http_status.hpp"
#include "velmora/utils/http/url.hpp"
#include "velmora/utils/text/json_parse.hpp"

namespace velmora::cli {
namespace {

// The most of an answer held: the histories of thousands of jobs fit many times over.
constexpr std::size_t kMaxAnswer = std::size_t{256} << 20;

}  // namespace

bool ApiAnswer::succeeded() const {
  // A non-2xx status fails whatever the body says. A 2xx fails only when an object says "success":
  // false, so a body that is not an object, or has no "success", passes.
  if (status / 100 != 2) return false;
  return !(json.is_object() && json.contains("success") && json["success"] == false);
}

std::string ApiAnswer::message() const {
  if (json.is_object() && json.contains("msg")) {
    const utils::Value& msg = json["msg"];
    // A msg that is not a string, such as {"code":3}, is shown as its JSON text rather than
    // dropped.
    return msg.is_string() ? msg.get<std::string>() : msg.dump();
  }
  std::string text = "HTTP " + std::to_string(status);
  // A status with no reason phrase gives just "HTTP 599", with no trailing space.
  if (const std::string_view reason = utils::reason_phrase(status); !reason.empty())
    text.append(" ").append(reason);
  return text;
}

ApiAnswer LocalApi::call(const std::string& method, const std::string& path,
                         const std::optional<std::string>& body,
                         const std::string& access_token) const {
  utils::HttpRequest request{.method = method, .url = utils::url_join(node_.url, path)};
  if (!access_token.empty()) request.headers.emplace_back("Authorization", "Bearer " + access_token);
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *body;
  }
  // Answers are verified against the certificate velmorad wrote beside its URL file.
  request.trusted_ca_file = node_.certificate;
  utils::HttpResponse response;
  try {
    response = utils::http_exchange(std::move(request), kMaxAnswer);
  } catch (const std::exception& error) {
    throw CommandFailure("velmorad at " + node_.url + " (from " +
                         (node_.folder / "velmorad.url").string() + ") gave no answer: " +
                         error.what());
  }
  // json starts as null and stays null when the body does not parse, so succeeded and message then
  // judge by status alone.
  ApiAnswer answer{response.status, std::move(response.body), nullptr};
  try {
    answer.json = utils::parse_json(answer.body);
  } catch (const utils::ValueError&) {
    // A page of the server's own, or plain text: the body tells.
  }
  return answer;
}

// Lets a command take an answer's JSON in one step, throwing the node's message on failure.
const utils::Value& checked(const ApiAnswer& answer) {
  if (!answer.succeeded()) throw CommandFailure(answer.message());
  return answer.json;
}

}  // namespace velmora::cli
