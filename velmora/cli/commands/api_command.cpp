// velmora api METHOD PATH [BODY]: any route of the local API, its answer printed as it came.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>

#include "velmora/cli/commands/commands.hpp"
#include "velmora/cli/output.hpp"

namespace velmora::cli {
namespace {

// Filled by CLI11 through the shared pointer that the run lambda also holds, so the parsed values
// outlive parsing until the command runs.
struct ApiOptions {
  std::string method;
  std::string path;
  std::optional<std::string> body;
};

// Takes the options by value, so uppercasing the method ("get" becomes "GET") leaves the shared
// options as parsed.
int call_route(Session& session, ApiOptions options) {
  std::transform(options.method.begin(), options.method.end(), options.method.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  // Routes such as /backend answer before any login: without one, the request bears no token.
  const ApiAnswer answer =
      session.logged_in()
          ? session.call(options.method, options.path, options.body)
          : session.api().call(options.method, options.path, options.body, "");
  // A body that did not parse as JSON leaves json null and is printed as a JSON string instead.
  if (session.json()) {
    print_json(answer.json.is_null() ? utils::Value(answer.body) : answer.json);
  } else if (!answer.body.empty()) {
    // Adds a newline only when the body lacks one.
    std::cout << answer.body << (answer.body.ends_with('\n') ? "" : "\n");
  }
  // The answer's body is printed before the exit status is decided, so a refused request still
  // shows what the node said.
  if (answer.succeeded()) return 0;
  std::cerr << "velmora: " << shown(answer.message()) << '\n';
  return 1;
}

}  // namespace

void add_api_command(CLI::App& app, Commands& commands) {
  auto options = std::make_shared<ApiOptions>();
  CLI::App* api = app.add_subcommand(
      "api",
      "Ask any route of the local API (README: the table of routes), with the login's token when "
      "there is one; print its answer");
  api->add_option("METHOD", options->method, "The request's method, such as GET or POST")
      ->required()
      ->check([](const std::string& method) {
        // Empty or non-letter methods, such as "" or "GET2", are refused at parse time; an empty
        // string from the check means valid.
        const bool letters = !method.empty() && std::all_of(method.begin(), method.end(), [](
                                                    unsigned char c) { return std::isalpha(c); });
        return letters ? std::string() : "a method is a word of letters";
      });
  api->add_option("PATH", options->path, "The route, such as /getMyUUID")
      ->required()
      ->check([](const std::string& path) {
        return path.starts_with('/') ? std::string() : "a route begins with /";
      });
  api->add_option("BODY", options->body, "The JSON body, such as '{\"job_id\": \"...\"}'");
  commands.push_back({api, [options](Session& session) { return call_route(session, *options); }});
}

}  // namespace velmora::cli
