#include "velmora/networking/package_intake.hpp"

#include <optional>

#include "velmora/networking/module_log.hpp"
#include "velmora/networking/package/package_label.hpp"
#include "velmora/utils/disk_space.hpp"
#include "velmora/utils/temp_files.hpp"

namespace velmora::networking {
namespace {

// Room asked for, beyond what it reached, by a package whose need is not known before it is tried
// again.
constexpr std::uint64_t kUnknownRoomStep = std::uint64_t{64} << 20;

// Why a package short of room is refused rather than kept waiting.
constexpr char kNeverFits[] = "the disk, less its reserve, could never hold it";

}  // namespace

PackageIntake::PackageIntake(const std::filesystem::path& inbox_path, const InboxBounds& bounds)
    : inbox_(inbox_path, bounds) {}

ReceivedPackage PackageIntake::recv_pkg(Network& network, const package::PackageBounds& bounds) {
  std::optional<std::filesystem::path> file = inbox_.take_next();
  if (!file) file = _recv_file(network, bounds);
  try {
    return network.read_pkg(*file, bounds);
  } catch (const RefusedPackage&) {
    inbox_.finished(*file);
    throw;
  } catch (const NoRoomToUnpack& short_of_room) {
    const utils::Value& label = short_of_room.label();
    const std::string origin = package::sender_named(label);
    // Not known: room for what it reached, and some more, before it is tried again.
    const std::uint64_t bytes = short_of_room.bytes() != 0
                                    ? short_of_room.bytes()
                                    : utils::writable_bytes(*file, bounds.disk_reserve) +
                                          kUnknownRoomStep;
    switch (inbox_.wait_for_room(*file, bytes, bounds.disk_reserve, origin)) {
      case Inbox::RoomWait::waits:
        throw;
      case Inbox::RoomWait::never_fits:
        inbox_.finished(*file);
        throw RefusedPackage(std::string(short_of_room.what()) + "; " + kNeverFits, label);
      case Inbox::RoomWait::over_bound:
        break;
    }
    inbox_.finished(*file);
    throw RefusedPackage(std::string(short_of_room.what()) +
                             "; too many packages wait for disk room already",
                         label);
  }
}

std::filesystem::path PackageIntake::_recv_file(Network& network,
                                                const package::PackageBounds& bounds) {
  if (!inbox_.room_for_transfers())
    throw TransferWaitsForRoom("a transfer waits at the backend for disk room");
  std::optional<std::filesystem::path> taken_again;  // a package acknowledged again by this call
  for (;;) {
    // A refusal (nothing waiting, or any other) changes no record of the inbox.
    const FileOffer offer = network.receive_file_req();
    FetchedFile got;
    try {
      // Named as the inbox keeps it, in the temporary folder on the inbox's file system.
      got = network.fetch(
          offer, utils::make_temp_file(network.temp_folder(), std::string(kPackageFilePrefix)),
          bounds);
    } catch (const package::OverBound& over) {
      network.receive_file_com(offer);  // taken, so that it is not offered again
      throw RefusedPackage(over.what(), nullptr);
    } catch (const package::NoRoom& short_of_room) {
      if (short_of_room.bytes() >
          utils::most_writable_bytes(network.temp_folder(), bounds.disk_reserve)) {
        // Room for it would never come: taken, so that nothing waits behind it.
        network.receive_file_com(offer);
        throw RefusedPackage(std::string(short_of_room.what()) + "; " + kNeverFits, nullptr);
      }
      // Not acknowledged: it stays at the backend until the room for it has come.
      inbox_.transfers_wait_for_room(short_of_room.bytes() + bounds.disk_reserve,
                                     short_of_room.what());
      throw TransferWaitsForRoom(short_of_room.what());
    }
    if (const auto kept = inbox_.package_of(offer.transfer, got.digest)) {
      std::error_code ignored;
      std::filesystem::remove(got.path, ignored);
      if (kept == taken_again)
        throw utils::RuntimeError("The backend offers '" + offer.transfer +
                                  "' again although it took its acknowledgement");
      LOG.info("The backend offered '%s' again: it came already, as %s", offer.transfer,
               kept->string());
      network.receive_file_com(offer);
      inbox_.acknowledged(*kept);
      taken_again = kept;
      continue;
    }
    const std::filesystem::path kept = inbox_.keep(got.path, offer.transfer, got.digest);
    try {
      network.receive_file_com(offer);  // only once the package is kept
    } catch (const AcknowledgementFailed&) {
      inbox_.put_back(kept);  // for a later pass
      throw;
    }
    inbox_.acknowledged(kept);
    return kept;
  }
}

}  // namespace velmora::networking
