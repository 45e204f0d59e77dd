#include "velmora/model/packages/handler_failure.hpp"

#include "velmora/boxwright/engine/engine_error.hpp"
#include "velmora/utils/http/http_client.hpp"
#include "velmora/utils/http/http_status.hpp"

namespace velmora::model {

bool passing_failure(const std::exception& failure) noexcept {
  if (dynamic_cast<const utils::ConnectionError*>(&failure) != nullptr ||
      dynamic_cast<const utils::TransferError*>(&failure) != nullptr)
    return true;  // no connection, a time-out, a stall
  if (const auto* http = dynamic_cast<const utils::HTTPError*>(&failure))
    return http->status() >= 500;
  if (const auto* engine = dynamic_cast<const boxwright::engine::EngineError*>(&failure))
    return engine->status() == 0 || engine->status() >= 500;  // no answer, or a failure of its own
  return false;
}

}  // namespace velmora::model
