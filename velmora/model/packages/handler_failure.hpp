#pragma once
// What a failure of the package road or the job road means, told by the failure's kind alone, in
// this one place: a passing failure (no connection, a time-out, a server error, a container engine
// that does not answer or fails itself) may not happen on a later try, so the work is tried again
// (a package handed on again, a landing's results returned again); any other failure is a
// definite answer (a refusal, a bad package, a rule of the protocol, an engine's 404 or 409) and
// ends it.

#include <exception>

namespace velmora::model {

// Whether the failure is a passing one.
bool passing_failure(const std::exception& failure) noexcept;

}  // namespace velmora::model
