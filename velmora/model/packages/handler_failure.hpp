#pragma once
// What a handler's failure means for its package, told by the failure's kind alone, in this one
// place: a passing failure (no connection, a time-out, a server error, no container engine) may
// not happen on a later try, so the package is handed on again; any other failure is a definite
// answer (a refusal, a bad package, a rule of the protocol) and finishes it.

#include <exception>

namespace velmora::model {

// Whether the failure is a passing one.
bool passing_failure(const std::exception& failure) noexcept;

}  // namespace velmora::model
