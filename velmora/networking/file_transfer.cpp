// File transfer: a signed request for a storage URL, a plain PUT or GET of the whole file there,
// and a signed completion request.
#include <fcntl.h>

#include "velmora/networking/module_log.hpp"
#include "velmora/networking/network.hpp"
#include "velmora/networking/package/package_bounds.hpp"
#include "velmora/networking/request_frame.hpp"
#include "velmora/utils/disk_space.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/file_descriptor.hpp"
#include "velmora/utils/http/http_status.hpp"
#include "velmora/utils/sha256.hpp"
#include "velmora/utils/temp_files.hpp"
#include "velmora/utils/text/literal_text.hpp"

namespace velmora::networking {
namespace {

// The text of a failed acknowledgement: the backend's code and text, or the failure's own.
std::string failure_text(const std::exception& failure) {
  if (const auto* refused = dynamic_cast<const NetworkError*>(&failure))
    return "Code " + utils::display_text(refused->code()) + ": " +
           utils::display_text(refused->msg());
  return failure.what();
}

}  // namespace

bool Network::_send_file(const Bytes& dest_uuid, const std::filesystem::path& filepath,
                         const std::string& filename, const std::string& log) {
  return send_file_body(dest_uuid, filepath, filepath, filename, log);
}

bool Network::_send_file(const Bytes& dest_uuid, const utils::OpenFile& file,
                         const std::string& filename, const std::string& log) {
  return send_file_body(dest_uuid, file, file.path, filename, log);
}

bool Network::send_file_body(const Bytes& dest_uuid, utils::HttpBody body,
                             const std::filesystem::path& filepath, const std::string& filename,
                             const std::string& log) {
  const Value request = local_device_->update_info(
      {{"uuid_friend", utils::b2s(dest_uuid)},
       {"file_to_share", filename.empty() ? filepath.filename().string() : filename},
       {"log", log}});
  const std::string url = text_member(_send_request("send_file_req", request), "msg");
  const utils::HttpResponse response =
      utils::http_exchange({.method = "PUT", .url = url, .body = std::move(body)});
  utils::raise_for_status(response, url);
  if (log == "0") _send_request("send_file_com", request);
  return true;
}

AcknowledgementFailed::AcknowledgementFailed(const std::string& transfer,
                                             const std::exception& failure)
    : RuntimeError("The backend did not take the acknowledgement of '" + transfer +
                   "': " + failure_text(failure)) {}

FileOffer Network::receive_file_req() {
  // A new mapping each time: nothing of the transfer before goes with it.
  const Value info = local_device_->info();
  FileOffer offer;
  offer.request = Value::object();
  for (const char* key : {"uuid", "address", "client_version"}) {
    const auto found = info.find(key);
    if (found == info.end()) throw utils::KeyError(Value(key));
    offer.request[key] = *found;
  }
  offer.request["username"] = username_;
  const Value answer = _send_request("receive_file_req", offer.request);
  offer.url = text_member(answer, "msg");
  offer.transfer = text_member(answer, "filename");
  offer.request["file_to_share"] = offer.transfer;
  return offer;
}

FetchedFile Network::fetch(const FileOffer& offer, const std::filesystem::path& file,
                           const package::PackageBounds& bounds) {
  LOG.info("Writing file content to %s", file.string());
  try {
    utils::FileDescriptor written;
    written.open(file, O_WRONLY | O_NOFOLLOW);
    utils::Sha256 digest;
    utils::WriteAllowance allowance(file.parent_path(), bounds.bytes, bounds.disk_reserve);
    const utils::HttpResponse response = utils::http_exchange(
        {.url = offer.url, .answer = utils::ChunkSink([&](std::string_view chunk) {
           if (!allowance.take(chunk.size())) {
             const std::uint64_t bytes = allowance.taken() + chunk.size();
             if (bytes > allowance.most())
               throw package::OverBound("the package is larger than " +
                                        std::to_string(allowance.most()) + " bytes");
             throw package::NoRoom("the package, at " + std::to_string(bytes) +
                                       " bytes, would leave less free disk than the reserve of " +
                                       std::to_string(bounds.disk_reserve) + " bytes",
                                   bytes);
           }
           digest.update(chunk);
           utils::write_all(written.get(), chunk, file);
         })});
    utils::raise_for_status(response, offer.url);
    written.close(file);
    return {file, digest.hex()};
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    throw;
  }
}

void Network::receive_file_com(const FileOffer& offer) {
  try {
    _send_request("receive_file_com", offer.request);
  } catch (const std::exception& failure) {
    throw AcknowledgementFailed(offer.transfer, failure);
  }
}

std::filesystem::path Network::_recv_file(Inbox& inbox, const package::PackageBounds& bounds) {
  if (!inbox.room_for_transfers())
    throw TransferWaitsForRoom("a transfer waits at the backend for disk room");
  std::optional<std::filesystem::path> taken_again;  // a package acknowledged again by this call
  for (;;) {
    // A refusal (nothing waiting, or any other) changes no record of the inbox.
    const FileOffer offer = receive_file_req();
    FetchedFile got;
    try {
      got = fetch(offer, utils::make_temp_file(temp_folder_, std::string(kPackageFilePrefix)),
                  bounds);
    } catch (const package::OverBound& over) {
      receive_file_com(offer);  // taken, so that it is not offered again
      throw RefusedPackage(over.what(), nullptr);
    } catch (const package::NoRoom& short_of_room) {
      // Not acknowledged: it stays at the backend until the room for it has come.
      inbox.transfers_wait_for_room(short_of_room.bytes() + bounds.disk_reserve,
                                    short_of_room.what());
      throw TransferWaitsForRoom(short_of_room.what());
    }
    const std::string& transfer = offer.transfer;
    if (const auto kept = inbox.package_of(transfer, got.digest)) {
      std::error_code ignored;
      std::filesystem::remove(got.path, ignored);
      if (kept == taken_again)
        throw utils::RuntimeError("The backend offers '" + transfer +
                                  "' again although it took its acknowledgement");
      LOG.info("The backend offered '%s' again: it came already, as %s", transfer,
               kept->string());
      receive_file_com(offer);
      inbox.acknowledged(*kept);
      taken_again = kept;
      continue;
    }
    const std::filesystem::path kept = inbox.keep(got.path, transfer, got.digest);
    try {
      receive_file_com(offer);  // only once the package is kept
    } catch (const AcknowledgementFailed&) {
      inbox.put_back(kept);  // for a later pass
      throw;
    }
    inbox.acknowledged(kept);
    return kept;
  }
}

}  // namespace velmora::networking
