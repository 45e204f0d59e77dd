// What the dispatcher answers when a route's handler fails: the server's own 500 page, logged,
// never the failure's text.
#include "velmora/daemon/routing/dispatcher.hpp"

#include <gtest/gtest.h>

#include "velmora/utils/error.hpp"
#include "velmora/utils/runtime/log.hpp"

namespace velmora::daemon {
namespace {

// A minimal ApiRequest with only a method and a path; the body and every header read as empty.
class Request final : public ApiRequest {
 public:
  Request(std::string method, std::string path)
      : method_(std::move(method)), path_(std::move(path)) {}
  std::string_view method() const noexcept override { return method_; }
  std::string_view path() const noexcept override { return path_; }
  std::string_view body() const noexcept override { return {}; }
  std::string_view header(std::string_view) const override { return {}; }

 private:
  std::string method_;
  std::string path_;
};

// Returns the first header with exactly that name, or "(none)" when the answer lacks it, so a
// missing header fails the comparison readably.
std::string header(const ApiAnswer& answer, std::string_view name) {
  for (const auto& [key, value] : answer.headers)
    if (key == name) return value;
  return "(none)";
}

TEST(Dispatcher, AnswersAFailedHandlerWithItsOwnPageAndLogsTheFailure) {
  HandlerTable handlers;
  // Every route's handler throws an error whose text must never reach the client.
  handlers.fill([](const ApiRequest&) -> ApiAnswer {
    throw utils::RuntimeError("secret detail of the failure");
  });
  // A route's index in ROUTES is its pointer's distance from the array's start. This handler
  // throws an int, which carries no text.
  handlers[static_cast<std::size_t>(find_route("/register") - ROUTES.data())] =
      [](const ApiRequest&) -> ApiAnswer { throw 42; };
  const Dispatcher dispatcher(std::move(handlers));
  const utils::log::LogCapture log("velmora.daemon");

  // HEAD also reaches a handler and gets the same 500 page.
  for (const auto& [method, path] : {std::pair{"GET", "/getMyUUID"}, std::pair{"HEAD", "/backend"},
                                     std::pair{"POST", "/register"}}) {
    const ApiAnswer answer = dispatcher.answer(Request(method, path));
    EXPECT_EQ(answer.status, 500) << path;
    EXPECT_EQ(answer.content_type, kTextContentType);
    EXPECT_NE(answer.body.find("<title>500 Internal Server Error</title>"), std::string::npos);
    EXPECT_EQ(answer.body.find("secret"), std::string::npos);
    EXPECT_EQ(header(answer, "Access-Control-Allow-Origin"), "*");
  }
  const std::vector<utils::log::LogRecord> records = log.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, utils::log::kError);
  // The log message names the path and the method; the exception's text goes only into error_text.
  EXPECT_EQ(records[0].message, "Exception on /getMyUUID [GET]");
  EXPECT_NE(records[0].error_text.find("secret detail of the failure"), std::string::npos);
  EXPECT_EQ(records[1].message, "Exception on /backend [HEAD]");
  // A throw that is not an exception is logged with "an unknown failure" appended.
  EXPECT_EQ(records[2].message, "Exception on /register [POST]: an unknown failure");
}

}  // namespace
}  // namespace velmora::daemon
