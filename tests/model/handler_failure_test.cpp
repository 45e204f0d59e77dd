// The one classification of failures that the package road and the job road share: what may
// pass, and is tried again, and what is a definite answer.
#include "velmora/model/packages/handler_failure.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velmora/boxwright/engine/engine_error.hpp"
#include "velmora/job/lander.hpp"
#include "velmora/networking/network_error.hpp"
#include "velmora/utils/http/http_client.hpp"
#include "velmora/utils/http/http_status.hpp"

namespace velmora::model {
namespace {

// Each lambda throws, so passing_failure sees the failure through a std::exception reference, as a
// handler's own catch would; passing is true for the kinds that are tried again.
TEST(HandlerFailure, EachKindIsPassingOrDefinite) {
  namespace engine = boxwright::engine;
  struct Case {
    std::string kind;
    std::function<void()> fail;
    bool passing;
  };
  // Engine and backend statuses split the same way: no answer (0) and any 5xx pass, while a 4xx
  // such as 404 or 409 is definite; a caller's stop, a file error and a rule error are definite
  // too.
  const Case cases[] = {
      {"no connection", [] { throw utils::ConnectionError("refused"); }, true},
      {"a time-out or stall", [] { throw utils::TransferError("slow", true); }, true},
      {"a backend 5xx", [] { throw utils::HTTPError(503, "https://backend/x"); }, true},
      {"a backend 4xx", [] { throw utils::HTTPError(404, "https://backend/x"); }, false},
      {"a backend refusal", [] { throw networking::ValidityError(5, "refused", ""); }, false},
      {"an engine that does not answer", [] { throw engine::EngineError(0, "no answer"); }, true},
      {"an engine 500", [] { throw engine::EngineError(500, "trouble"); }, true},
      {"an engine 503", [] { throw engine::EngineError(503, "busy"); }, true},
      {"an engine 409", [] { throw engine::EngineError(409, "is not paused"); }, false},
      {"no such container", [] { throw engine::NotFoundError("No such container: c1"); }, false},
      {"no container built", [] { throw job::NotBuiltError("container not built"); }, false},
      {"a stop of the caller", [] { throw utils::RequestStopped("stopped"); }, false},
      {"a file", [] { throw utils::OSError(28, "/full"); }, false},
      {"a rule", [] { throw utils::RuntimeError("no"); }, false},
  };
  for (const Case& c : cases) {
    try {
      // The check sits in the catch, so it runs only for a thrown std::exception; the kind names
      // the case in any mismatch message.
      c.fail();
    } catch (const std::exception& e) {
      EXPECT_EQ(passing_failure(e), c.passing) << c.kind;
    }
  }
}

}  // namespace
}  // namespace velmora::model
