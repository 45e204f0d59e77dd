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
#include "velmora/utils/text/literal_text.hpp"

namespace velmora::networking {
namespace {

// The text of a failed acknowledgement: the backend's code and text, or the failure's own.
std::string failure_text(const std::exception& failure) {
  // A NetworkError carries the backend's code and message, both shown through display_text; any
  // other exception gives its own what() text.
  if (const auto* refused = dynamic_cast<const NetworkError*>(&failure))
    return "Code " + utils::display_text(refused->code()) + ": " +
           utils::display_text(refused->msg());
  return failure.what();
}

}  // namespace

bool Network::_send_file(const Bytes& dest_uuid, const std::filesystem::path& filepath,
                         const std::string& filename, const std::string& log) {
  // The path serves both as the body to upload and as the source of the file name when filename is
  // empty.
  return send_file_body(dest_uuid, filepath, filepath, filename, log);
}

bool Network::_send_file(const Bytes& dest_uuid, const utils::OpenFile& file,
                         const std::string& filename, const std::string& log) {
  // The open file is the body; its path only supplies the name when filename is empty.
  return send_file_body(dest_uuid, file, file.path, filename, log);
}

bool Network::send_file_body(const Bytes& dest_uuid, utils::HttpBody body,
                             const std::filesystem::path& filepath, const std::string& filename,
                             const std::string& log) {
  // One request mapping serves both signed calls: the local device's info updated with the
  // friend's uuid, the file's name and log.
  const Value request = local_device_->update_info(
      {{"uuid_friend", utils::b2s(dest_uuid)},
       {"file_to_share", filename.empty() ? filepath.filename().string() : filename},
       {"log", log}});
  // The "msg" text of the answer to send_file_req is the storage URL the whole file is put to.
  const std::string url = text_member(_send_request("send_file_req", request), "msg");
  const utils::HttpResponse response =
      utils::http_exchange({.method = "PUT", .url = url, .body = std::move(body)});
  // An error status throws here, so no completion request follows a failed upload.
  utils::raise_for_status(response, url);
  // The completion request, carrying the same mapping, is sent only when log is "0"; any other log
  // returns without it.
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
  // Each of the three members must be in the local info, or KeyError is thrown before any request
  // is sent.
  for (const char* key : {"uuid", "address", "client_version"}) {
    const auto found = info.find(key);
    if (found == info.end()) throw utils::KeyError(Value(key));
    offer.request[key] = *found;
  }
  offer.request["username"] = username_;
  const Value answer = _send_request("receive_file_req", offer.request);
  offer.url = text_member(answer, "msg");
  offer.transfer = text_member(answer, "filename");
  // The request is kept in the offer with the transfer's name added, so receive_file_com later
  // acknowledges with the same mapping.
  offer.request["file_to_share"] = offer.transfer;
  return offer;
}

FetchedFile Network::fetch(const FileOffer& offer, const std::filesystem::path& file,
                           const package::PackageBounds& bounds) {
  LOG.info("Writing file content to %s", file.string());
  try {
    utils::FileDescriptor written;
    // O_NOFOLLOW refuses a symbolic link at file.
    written.open(file, O_WRONLY | O_NOFOLLOW);
    utils::Sha256 digest;
    // The allowance charges the bytes written against the package bound and the free disk of the
    // file's folder less the reserve.
    utils::WriteAllowance allowance(file.parent_path(), bounds.bytes, bounds.disk_reserve);
    // Throws why the package cannot be written at bytes: past the bound, or short of room.
    const auto refuse = [&](std::uint64_t bytes) {
      // Past the bound is OverBound, otherwise the lack is disk room and NoRoom carries the byte
      // count; for example, with most at 100, a chunk bringing the total to 120 is OverBound.
      if (bytes > allowance.most())
        throw package::OverBound("the package is larger than " +
                                 std::to_string(allowance.most()) + " bytes");
      throw package::NoRoom("the package, at " + std::to_string(bytes) +
                                " bytes, would leave less free disk than the reserve of " +
                                std::to_string(bounds.disk_reserve) + " bytes",
                            bytes);
    };
    const utils::HttpResponse response = utils::http_exchange(
        {.url = offer.url,
         .answer = utils::ChunkSink([&](std::string_view chunk) {
           // Each chunk is charged before it is hashed or written, so a refused chunk never
           // reaches the file; refuse is given the total the chunk would bring.
           if (!allowance.take(chunk.size())) refuse(allowance.taken() + chunk.size());
           digest.update(chunk);
           utils::write_all(written.get(), chunk, file);
         }),
         // The length announced is held to the bound and the room before a byte is written.
         .announced_length = [&](std::uint64_t length) {
           if (length > allowance.most() ||
               length > utils::writable_bytes(file.parent_path(), bounds.disk_reserve))
             refuse(length);
         }});
    // An error status throws after the body came in; the catch below removes what was written.
    utils::raise_for_status(response, offer.url);
    written.close(file);
    // The digest is the hex SHA-256 of exactly the bytes written to file.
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
    // Any failure of the completion request is rethrown as AcknowledgementFailed naming the
    // transfer.
    throw AcknowledgementFailed(offer.transfer, failure);
  }
}

}  // namespace velmora::networking
