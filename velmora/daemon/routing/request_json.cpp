/*
 * Parses a request body as JSON, turning a parse failure into a BadRequest that carries the
 * parser's message.
 */
#include "velmora/daemon/routing/request_json.hpp"

#include "velmora/utils/text/json_parse.hpp"

namespace velmora::daemon {

utils::Value request_json(const ApiRequest& request) {
  try {
    return utils::parse_json(request.body());
  } catch (const utils::ValueError& error) {
    throw BadRequest(std::string("Failed to decode JSON object: ") + error.what());
  }
}

}  // namespace velmora::daemon
