#pragma once
// The one loop that drives the node's inbox (inbox/inbox.hpp): it takes each package, from the
// inbox first, else from the backend through a client's transfer steps (Network), keeps it before
// its transfer is acknowledged, reads it and hands it out; the package receiver tells it how the
// package's handler went. Nothing else reaches the inbox's steps.
//
// recv_pkg and _recv_file are one caller's at a time (the file-query poll); the other members may
// be called from any thread. Not copyable.

#include <filesystem>
#include <string>

#include "velmora/networking/inbox/inbox.hpp"
#include "velmora/networking/network.hpp"
#include "velmora/networking/package/package_bounds.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::networking {

// A transfer that the disk lacks the room to take now: it stays at the backend, unacknowledged,
// and no transfer is taken until the room for it has come.
class TransferWaitsForRoom : public utils::RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

class PackageIntake {
 public:
  // Takes the inbox at inbox_path, as Inbox's constructor says (and throws).
  explicit PackageIntake(const std::filesystem::path& inbox_path, const InboxBounds& bounds = {});
  PackageIntake(const PackageIntake&) = delete;
  PackageIntake& operator=(const PackageIntake&) = delete;

  // The next package to take: the oldest one that the inbox lets be taken (Inbox::take_next), else
  // one that _recv_file takes from the backend; read by network's read_pkg. It is the caller's
  // until it finishes it or puts it back. A package refused is finished. One that the disk lacks
  // the room to unpack waits in the inbox until that room is free (NoRoomToUnpack), or is refused
  // when it could never fit, its own file staying on the disk meanwhile, or too many wait
  // (RefusedPackage). Throws what _recv_file and read_pkg
  // throw (ValidityError: nothing waits, or the backend refused the query).
  ReceivedPackage recv_pkg(Network& network, const package::PackageBounds& bounds = {});

  // Takes the next transfer queued for network's device: downloads it into network's temporary
  // folder (under a name of its own: the backend's name never names a file), keeps it in the
  // inbox, acknowledges it, and returns where it is kept. A transfer that the inbox knows already
  // (its acknowledgement failed before, or its answer was lost) is acknowledged again and not kept
  // twice; the next one is taken. Throws ValidityError when nothing is queued or the backend
  // refuses the query (no record changes), what Network::_send_request throws, HTTPError,
  // ConnectionError, OSError (a failed download or keep leaves no file, and the transfer stays
  // queued), and AcknowledgementFailed once the package is kept. A file larger than bounds.bytes
  // is acknowledged unread, so that it is not offered again: RefusedPackage; so is one larger
  // than its file system less bounds.disk_reserve (as announced, or as it grows), for which room
  // could never come. One that would leave less free disk than bounds.disk_reserve stays at the
  // backend, unacknowledged, and none is taken until room has come: TransferWaitsForRoom.
  std::filesystem::path _recv_file(Network& network, const package::PackageBounds& bounds = {});

  // The handling side, for the package receiver and the stop of the node: the inbox's members of
  // these names.
  void put_back(const std::filesystem::path& package) { inbox_.put_back(package); }
  void at_work(const std::filesystem::path& package, const std::string& subject,
               const std::string& origin) {
    inbox_.at_work(package, subject, origin);
  }
  bool retry_later(const std::filesystem::path& package) { return inbox_.retry_later(package); }
  void finished(const std::filesystem::path& package) noexcept { inbox_.finished(package); }
  void stopped() { inbox_.stopped(); }
  // Bounds smaller than the defaults, which tests give.
  void use_bounds(const InboxBounds& bounds) { inbox_.use_bounds(bounds); }

  // The inbox, for what reads its records.
  const Inbox& inbox() const noexcept { return inbox_; }

 private:
  Inbox inbox_;
};

}  // namespace velmora::networking
