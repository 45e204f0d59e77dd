/*
 * Turns each request into an answer: route() picks the route and its handler and maps failures to
 * error pages, and answer() then adds the cross-origin headers, so that error answers carry them
 * too.
 */
#include "velmora/daemon/routing/dispatcher.hpp"

#include <exception>
#include <string>

#include "velmora/daemon/module_log.hpp"
#include "velmora/daemon/routing/cross_origin.hpp"
#include "velmora/daemon/routing/error_page.hpp"
#include "velmora/daemon/routing/request_json.hpp"

namespace velmora::daemon {

ApiAnswer error_answer(int status) { return {status, error_page(status)}; }

ApiAnswer Dispatcher::answer(const ApiRequest& request) const {
  ApiAnswer answer = route(request);
  add_cross_origin_headers(request, answer);
  return answer;
}

ApiAnswer Dispatcher::route(const ApiRequest& request) const {
  const Route* const route = find_route(request.path());
  if (!route) return error_answer(404);
  const std::string_view method = request.method();
  // The OPTIONS answer carries only "Allow"; no handler runs.
  if (method == "OPTIONS") {
    ApiAnswer answer;
    answer.headers.emplace_back("Allow", std::string(allowed_methods(*route)));
    return answer;
  }
  if (!serves_method(*route, method)) {
    ApiAnswer answer = error_answer(405);
    answer.headers.emplace_back("Allow", std::string(allowed_methods(*route)));
    return answer;
  }
  try {
    // find_route points into ROUTES, so the pointer's offset is the route's position, which is
    // also its handler's position in handlers_.
    return handlers_[static_cast<std::size_t>(route - ROUTES.data())](request);
  } catch (const BadRequest&) {
    return error_answer(400);  // the client's fault: nothing to log
  } catch (const std::exception& error) {
    // Any other failure is logged and falls through to the 500 answer below.
    LOG.log_error(utils::log::kError, error, "Exception on %s [%s]", request.path(), method);
  } catch (...) {
    LOG.error("Exception on %s [%s]: an unknown failure", request.path(), method);
  }
  return error_answer(500);
}

}  // namespace velmora::daemon
