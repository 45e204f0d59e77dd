#pragma once
// The node's receiving end of the packages between nodes. Each pass takes the packages waiting
// (those the inbox keeps first, then those the backend queues) and hands each to the handler of
// its subject (subject_table.hpp) on a handler thread, without waiting for it. A package goes to
// its handler once, and leaves the inbox when its handler has ended (networking/inbox); only a
// failure of a passing kind (handler_failure.hpp) puts it back, to be handed on again later.
//
// pass() is the file-query poll's alone; the other members may be called from any thread. The
// destructor waits for every handler. Not copyable.

#include <chrono>
#include <filesystem>
#include <optional>

#include "velmora/model/handler_threads.hpp"
#include "velmora/model/received_folder.hpp"
#include "velmora/networking/package_intake.hpp"

namespace velmora::model {

class Velmora;

class PackageReceiver {
 public:
  // Takes the inbox at inbox_path (networking::PackageIntake). node must outlive this object, and have
  // its client by the first pass.
  PackageReceiver(Velmora& node, std::filesystem::path inbox_path);
  PackageReceiver(const PackageReceiver&) = delete;
  PackageReceiver& operator=(const PackageReceiver&) = delete;

  // One pass: takes packages while fewer than kHandlerThreads handlers are pending, until none
  // waits. Drops a package addressed to another device, one of a subject without a handler and
  // one whose label lacks what its handler is given, each with its log line, and refuses one that
  // cannot be read or passes a bound (WARNING naming its sender, when known, and why); the pass
  // goes on. Throws what taking a package throws (a failed acknowledgement among them): the
  // packages behind it wait for a later pass.
  void pass();

  networking::PackageIntake& intake() noexcept { return intake_; }
  const HandlerThreads& handlers() const noexcept { return handlers_; }

 private:
  // The next package to hand on; none when nothing waits. Refused packages are logged and passed.
  std::optional<networking::ReceivedPackage> next_package();
  // Hands package to its handler, and attachment with it when the handler takes it; whether it
  // was handed. MalformedLabel when the label lacks what the handling reads.
  bool dispatch(const networking::ReceivedPackage& package, ReceivedFolder& attachment);
  // Removes a folder that no handler took on a handler thread, so that a wide tree does not hold
  // the pass (on the calling thread when no thread can be had).
  void remove_aside(const std::filesystem::path& folder);

  Velmora& node_;
  networking::PackageIntake intake_;
  HandlerThreads handlers_;  // last: its destructor waits for the handlers, which use the rest
};

}  // namespace velmora::model
