#pragma once
// The node's receiving end of the packages between nodes. Each pass takes the packages waiting
// (those the inbox keeps first, then those the backend queues) and hands each to the handler of
// its subject (subject_table.hpp) on a handler thread, without waiting for it. A package goes to
// its handler once, and leaves the inbox when its handler has ended (networking/inbox); only a
// failure of a passing kind (handler_failure.hpp) puts it back, to be handed on again later.
//
// pass() is the file-query poll's alone; the other members may be called from any thread. The
// destructor waits for every handler. Not copyable.

#include <filesystem>
#include <memory>
#include <optional>

#include "velmora/device/local_device.hpp"
#include "velmora/model/handler_threads.hpp"
#include "velmora/model/packages/subject_table.hpp"
#include "velmora/model/received_folder.hpp"
#include "velmora/networking/network.hpp"
#include "velmora/networking/package_intake.hpp"

namespace velmora::model {

class PackageReceiver {
 public:
  // Takes the inbox at inbox_path (networking::PackageIntake), the packages coming through
  // network to device (none of them null). What handlers names must outlive this object.
  PackageReceiver(PackageHandlers handlers, std::shared_ptr<networking::Network> network,
                  std::shared_ptr<const device::LocalDevice> device,
                  const std::filesystem::path& inbox_path);
  PackageReceiver(const PackageReceiver&) = delete;
  PackageReceiver& operator=(const PackageReceiver&) = delete;

  // One pass: takes packages while fewer than kHandlerThreads handlers are pending, until none
  // waits. Drops a package addressed to another device, one of a subject without a handler and
  // one whose label lacks what its handler is given, each with its log line, and refuses one that
  // cannot be read or passes a bound (WARNING naming its sender, when known, and why); the pass
  // goes on. Throws what taking a package throws (a failed acknowledgement among them): the
  // packages behind it wait for a later pass. A package whose handing on fails unexpectedly
  // counts a try, as after a passing failure of its handler, and the failure is thrown.
  void pass();

  // The node stops: the handlers at work now, and those that begin from now on, are cut off by
  // the stop, which is no death of theirs (networking::Inbox::stopped).
  void stopped() { intake_.stopped(); }

  networking::PackageIntake& intake() noexcept { return intake_; }
  const HandlerThreads& handlers() const noexcept { return handlers_; }

 private:
  // The next package to hand on; none when nothing waits. Refused packages are logged and passed.
  std::optional<networking::ReceivedPackage> next_package();
  // Hands package to its handler, and attachment with it when the handler takes it; whether it
  // was handed. MalformedLabel when the label lacks what the handling reads.
  bool dispatch(const networking::ReceivedPackage& package, ReceivedFolder& attachment);
  // After an unexpected failure to hand the package on: it counts a try, as after a passing
  // failure of its handler, or waits again uncounted when not even that can be recorded.
  void try_later(const std::filesystem::path& package);
  // Removes a folder that no handler took on a handler thread, so that a wide tree does not hold
  // the pass (on the calling thread when no thread can be had).
  void remove_aside(const std::filesystem::path& folder);

  const PackageHandlers protocols_;  // what the handlers of the subjects work on
  const std::shared_ptr<networking::Network> network_;
  const std::shared_ptr<const device::LocalDevice> device_;
  networking::PackageIntake intake_;
  HandlerThreads handlers_;  // last: its destructor waits for the handlers, which use the rest
};

}  // namespace velmora::model
