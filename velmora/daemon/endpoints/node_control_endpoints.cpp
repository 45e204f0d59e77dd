#include "velmora/daemon/endpoints/node_control_endpoints.hpp"

#include <string>

#include "velmora/daemon/endpoints/node_call.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::daemon {
namespace {

using model::Velmora;

// The start of the polls. A device the backend does not know yet is refused in one line that
// says what to do, in place of the backend's trace of the refused online report.
std::string startThreads(Velmora& gobj, const utils::Value&) {
  try {
    gobj.start_threads();
  } catch (const model::UnregisteredDevice& refusal) {
    throw utils::RuntimeError("The backend does not know this device (it refused its online "
                              "report: " + std::string(refusal.what()) +
                              "): POST /register first, then /startThreads");
  }
  return success_answer();
}

}  // namespace

EndpointTable node_control_endpoints() {
  return {
      {"refreshUserData", node_call(&Velmora::refresh_user_data)},
      {"startThreads", startThreads},
      {"killThreads", node_call(&Velmora::kill_threads)},
      {"pauseThreads", node_call(&Velmora::pause_threads)},
      {"unpauseThreads", node_call(&Velmora::unpause_threads)},
  };
}

}  // namespace velmora::daemon
