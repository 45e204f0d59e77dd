// Packages between nodes: made and taken through files in the client's temporary folder.
#include <cerrno>
#include <string_view>

#include "velmora/networking/module_log.hpp"
#include "velmora/networking/network.hpp"
#include "velmora/networking/package/package_file.hpp"
#include "velmora/networking/package/package_label.hpp"
#include "velmora/networking/package/zip_archive.hpp"
#include "velmora/utils/argument_check.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/runtime/clock.hpp"
#include "velmora/utils/temp_files.hpp"
#include "velmora/utils/tree_removal.hpp"
#include "velmora/utils/text/ascii_json.hpp"

namespace velmora::networking {
namespace {

// The arguments of send_pkg, which no label may be named after.
constexpr std::string_view kArgumentNames[] = {"subject", "dest_uuid", "attachment"};

// Removes path with everything below it; what cannot be removed is logged and left.
void remove_logged(const std::filesystem::path& path) noexcept {
  // The catch keeps a failed removal from escaping the noexcept function; TemporaryPaths calls it
  // from its destructor for each path.
  try {
    utils::remove_tree(path);
  } catch (const std::exception& e) {
    LOG.log_error(utils::log::kWarning, e, "Could not remove %s", path.string());
  }
}

// Temporary files and folders of one call, removed with everything in them when it ends, in the
// order they were made.
class TemporaryPaths {
 public:
  TemporaryPaths() = default;
  TemporaryPaths(const TemporaryPaths&) = delete;
  TemporaryPaths& operator=(const TemporaryPaths&) = delete;
  // Runs on return and on throw alike, so every path not passed to keep is removed whichever way
  // the call ends.
  ~TemporaryPaths() {
    for (const auto& path : paths_) remove_logged(path);
  }

  // Returning the path lets a caller make, register and bind a temporary in one expression, before
  // anything is written into it.
  std::filesystem::path add(std::filesystem::path path) {
    paths_.push_back(path);
    return path;
  }
  // Leaves path in place.
  void keep(const std::filesystem::path& path) { std::erase(paths_, path); }

 private:
  std::vector<std::filesystem::path> paths_;
};

// Labels must be an object whose keys avoid the argument names: {"subject": "x"} is refused with
// the same TypeError a duplicate keyword argument gives.
void check_labels(const Value& labels) {
  if (!labels.is_object())
    throw utils::argument_type_error("labels", "dict", utils::type_name(labels));
  for (const std::string_view name : kArgumentNames)
    if (labels.contains(name))
      throw utils::TypeError("send_pkg() got multiple values for argument '" + std::string(name) +
                             "'");
}

// In read_pkg this RuntimeError is caught by the last handler and becomes a RefusedPackage.
[[noreturn]] void throw_bad_file(const package::DamagedMember& damage) {
  throw utils::RuntimeError("Package has bad file: " + package::shown_member_name(damage.member()));
}

// The label of a refused package as far as it was read: its value, or null.
Value label_as_read(const std::optional<std::string>& text) noexcept {
  // Being noexcept, this can run inside the catch handlers of read_pkg; a label that does not
  // parse gives null instead of replacing the failure being reported.
  if (!text) return nullptr;
  try {
    return package::read_label(*text);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::filesystem::path Network::send_pkg(const std::optional<std::string>& dest_uuid,
                                        const std::optional<std::string>& subject,
                                        const std::filesystem::path& attachment,
                                        const Value& labels) {
  // A missing destination is refused before the labels are checked or anything is written to disk.
  if (!dest_uuid) throw utils::TypeError("send_pkg() needs a destination: dest_uuid is None");
  check_labels(labels);
  const Bytes destination = utils::s2b(*dest_uuid);
  const std::string label_text = utils::ascii_json_text(
      package::make_label(utils::b2s(local_device_->uuid()), dest_uuid, subject,
                          package::sent_time_text(utils::system_clock_seconds()), labels));

  // Both temporaries are registered here, so they are removed when made goes out of scope, after
  // _send_file returns or throws; work serves write_package as its scratch folder.
  TemporaryPaths made;
  const std::filesystem::path package_file =
      made.add(utils::make_temp_file(temp_folder_, "velmora-package-", ".zip"));
  const std::filesystem::path work =
      made.add(utils::make_temp_dir(temp_folder_, "velmora-package-"));
  package::write_package(package_file, label_text, attachment, work);
  _send_file(destination, package_file);
  return package_file;
}

RefusedPackage::RefusedPackage(const std::string& reason, Value label)
    : RuntimeError(reason), label_(std::move(label)) {}

NoRoomToUnpack::NoRoomToUnpack(const std::string& reason, std::uint64_t bytes, Value label)
    : NoRoom(reason, bytes), label_(std::move(label)) {}

// Tests the package within bounds, reads its label and copies its attachment to a temporary
// folder, parses the label, then unpacks the attachment into a folder of its own; any failure is
// reported as NoRoomToUnpack or RefusedPackage, carrying the label as far as it was read.
ReceivedPackage Network::read_pkg(const std::filesystem::path& file,
                                  const package::PackageBounds& bounds) {
  // Declared outside the try so the handlers can still hand on the label text read before the
  // failure.
  std::optional<std::string> label_text;
  ReceivedPackage received;
  received.file = file;
  try {
    // Inside the try, so its temporaries are already removed when a handler throws.
    TemporaryPaths made;
    const std::filesystem::path intermediate =
        made.add(utils::make_temp_dir(temp_folder_, "velmora-recv-"));
    const std::filesystem::path attachment_copy = intermediate / "attachment.zip";
    bool has_attachment = false;
    try {
      package::PackageTest test(file, bounds);
      label_text = test.read_label();
      has_attachment = test.read_others(attachment_copy);
    } catch (const package::DamagedMember& damage) {
      throw_bad_file(damage);
    }
    // Held on the disk while the attachment unpacks.
    const std::uint64_t copied = has_attachment ? std::filesystem::file_size(attachment_copy) : 0;
    // Checked after both reads, so a package with an attachment but no label is still refused.
    if (!label_text) throw utils::RuntimeError("Package does not have a label");
    received.label = package::read_label(*label_text);
    if (has_attachment) {
      const std::filesystem::path folder =
          made.add(utils::make_temp_dir(temp_folder_, "velmora-attachment-"));
      try {
        package::unpack_zip(attachment_copy, folder, bounds);
      } catch (const package::DamagedMember& damage) {
        throw_bad_file(damage);
      } catch (const package::NoRoom& short_of_room) {
        // The total room needed includes the copy still on disk: 10 MB short to unpack plus a 4 MB
        // copy reports 14 MB. This throw is caught by the outer NoRoom handler.
        throw package::NoRoom(short_of_room.what(), short_of_room.bytes() + copied);
      }
      // Only the attachment folder survives; the intermediate folder with the zip copy is still
      // removed.
      made.keep(folder);
      received.attachment = folder;
    }
  } catch (const package::NoRoom& short_of_room) {
    throw NoRoomToUnpack(short_of_room.what(), short_of_room.bytes(), label_as_read(label_text));
  } catch (const utils::OSError& failure) {
    // A full disk or quota surfacing as an OSError counts as no room, with 0 bytes since no
    // shortfall is known.
    if (failure.error_number() == ENOSPC || failure.error_number() == EDQUOT)
      throw NoRoomToUnpack(failure.what(), 0, label_as_read(label_text));
    throw RefusedPackage(failure.what(), label_as_read(label_text));
  } catch (const std::exception& failure) {
    // Past a bound or unreadable: refused whole, so that a peer's bytes never stay.
    throw RefusedPackage(failure.what(), label_as_read(label_text));
  }
  return received;
}

}  // namespace velmora::networking
