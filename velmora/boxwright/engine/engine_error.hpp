#pragma once
// Failures of calls to the Docker engine. Callers test the kind; the text is the engine's message.

#include <string>
#include <vector>

#include "velmora/utils/error.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::boxwright::engine {

// The engine refused a call or could not be reached (status 0), or DOCKER_HOST cannot be used.
class EngineError : public utils::Error {
 public:
  EngineError(long status, const std::string& message) : Error(message), status_(status) {}
  long status() const noexcept { return status_; }  // the engine's HTTP status; 0 for no answer

 private:
  long status_;
};

// The container or image that a call names does not exist.
class NotFoundError : public EngineError {
 public:
  explicit NotFoundError(const std::string& message) : EngineError(404, message) {}
};

// An image build that the engine accepted and then reported failed within its output.
class BuildError : public EngineError {
 public:
  BuildError(const std::string& reason, utils::Value build_log)
      : EngineError(200, reason), build_log_(std::move(build_log)) {}
  const utils::Value& build_log() const noexcept { return build_log_; }  // the build's messages

 private:
  utils::Value build_log_;
};

// An image build that its stop token ended: the request was cut, which ends the build on the
// engine. No passing failure: its caller wanted it ended.
class BuildStopped : public utils::Error {
 public:
  BuildStopped(const std::string& message, std::vector<std::string> made_images)
      : Error(message), made_images_(std::move(made_images)) {}
  // The images of the steps that the build made itself (not taken from the cache) and the
  // engine reported done, oldest first; nothing tags them.
  const std::vector<std::string>& made_images() const noexcept { return made_images_; }

 private:
  std::vector<std::string> made_images_;
};

}  // namespace velmora::boxwright::engine
