#include "velmora/model/packages/handler_failure.hpp"

#include "velmora/boxwright/engine/engine_error.hpp"
#include "velmora/utils/http/http_client.hpp"
#include "velmora/utils/http/http_status.hpp"

namespace velmora::model {

bool passing_failure(const std::exception_ptr& failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const utils::ConnectionError&) {
    return true;  // no connection, a time-out, a stall
  } catch (const utils::TransferError&) {
    return true;
  } catch (const utils::HTTPError& error) {
    return error.status() >= 500;
  } catch (const boxwright::engine::EngineError& error) {
    return error.status() == 0;  // the engine did not answer
  } catch (...) {
    return false;
  }
}

}  // namespace velmora::model
