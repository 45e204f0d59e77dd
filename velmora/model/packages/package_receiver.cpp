#include "velmora/model/packages/package_receiver.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "velmora/model/bounds.hpp"
#include "velmora/model/module_log.hpp"
#include "velmora/model/packages/handler_failure.hpp"
#include "velmora/model/packages/subject_table.hpp"
#include "velmora/networking/network_error.hpp"
#include "velmora/networking/package/package_label.hpp"

namespace velmora::model {
namespace {

using utils::Bytes;
using utils::Value;

// The label members that every package carries, in the order the dispatch reads them.
struct BaseLabel {
  std::string subject;
  std::string origin;
  std::string dest;
};

BaseLabel read_base_label(const Value& label) {
  if (!label.is_object()) throw MalformedLabel("the label is no mapping");
  return {label_text(label, "subject"), label_text(label, "origin"), label_text(label, "dest")};
}

// The sender's device id, as the friend sets and the job records hold it.
Bytes origin_id(const std::string& origin) {
  try {
    return utils::s2b(origin);
  } catch (const utils::ValueError&) {
    throw MalformedLabel("'origin' is no device id");
  }
}

// Runs a package's handler, from the moment it begins its work (not while it waits in a line)
// to its end, and tells the intake how it ended: done, however (applied, or failed for a definite
// reason), finishes the package; a passing failure puts it back for a later try.
void run_handler(networking::PackageIntake& intake, const std::filesystem::path& package,
                 const BaseLabel& base, const std::function<void()>& call) {
  try {
    intake.at_work(package, base.subject, base.origin);
  } catch (const std::exception& e) {
    LOG.log_error(utils::log::kWarning, e, "The '%s' package from %s waits for a later try",
                  base.subject, base.origin);
    intake.retry_later(package);
    return;
  }
  try {
    call();
  } catch (const std::exception& e) {
    if (!passing_failure(e)) {
      intake.finished(package);
      throw;  // logged by the handler's thread
    }
    const bool again = intake.retry_later(package);
    LOG.log_error(utils::log::kWarning, e, "Handler of '%s' from %s failed for a passing reason; %s",
                  base.subject, base.origin,
                  std::string(again ? "it is handed on again after a pause" : "it is set aside"));
    return;
  } catch (...) {
    intake.finished(package);
    throw;
  }
  intake.finished(package);
}

}  // namespace

PackageReceiver::PackageReceiver(PackageHandlers handlers,
                                 std::shared_ptr<networking::Network> network,
                                 std::shared_ptr<const device::LocalDevice> device,
                                 const std::filesystem::path& inbox_path)
    : protocols_(handlers),
      network_(std::move(network)),
      device_(std::move(device)),
      intake_(inbox_path),
      handlers_(kHandlerThreads) {}

void PackageReceiver::pass() {
  // A package is taken only when its handler can run at once: a flood waits at the backend, not
  // in this process.
  while (handlers_.has_room()) {
    std::optional<networking::ReceivedPackage> package = next_package();
    if (!package) return;
    ReceivedFolder attachment(std::move(package->attachment));  // removed unless handed on
    bool handed = false;
    try {
      handed = dispatch(*package, attachment);
    } catch (const MalformedLabel& e) {
      LOG.warning("Dropping a package with a malformed label: %s", e.what());
    } catch (...) {
      try_later(package->file);
      throw;
    }
    if (!handed) intake_.finished(package->file);
    if (const std::optional<std::filesystem::path> left = attachment.path()) {
      attachment.release();
      remove_aside(*left);
    }
  }
}

void PackageReceiver::try_later(const std::filesystem::path& package) {
  try {
    intake_.retry_later(package);  // set aside, with its warning, past the bound of tries
  } catch (const std::exception& e) {
    LOG.log_error(utils::log::kWarning, e, "Could not count a try of %s", package.string());
    intake_.put_back(package);
  }
}

void PackageReceiver::remove_aside(const std::filesystem::path& folder) {
  try {
    handlers_.start("the removal of " + folder.string(),
                    [folder] { ReceivedFolder(folder).remove(); });
  } catch (const std::system_error&) {
    ReceivedFolder(folder).remove();  // no thread to be had: here, then
  }
}

std::optional<networking::ReceivedPackage> PackageReceiver::next_package() {
  for (;;) {
    try {
      return intake_.recv_pkg(*network_);
    } catch (const networking::ValidityError&) {
      return std::nullopt;  // nothing is waiting, or the backend refused the query
    } catch (const networking::TransferWaitsForRoom&) {
      return std::nullopt;  // the next transfer waits at the backend for disk room
    } catch (const networking::RefusedPackage& refused) {
      LOG.warning("Refused a package from %s: %s",
                  networking::package::sender_named(refused.label()), refused.what());
    } catch (const networking::NoRoomToUnpack&) {
      // It waits in the inbox for its room; the next one may fit.
    }
  }
}

bool PackageReceiver::dispatch(const networking::ReceivedPackage& package,
                               ReceivedFolder& attachment) {
  const BaseLabel base = read_base_label(package.label);
  if (const std::string own_id = utils::b2s(device_->uuid()); base.dest != own_id) {
    LOG.error("Pkg received at wrong destination: Intended for %s, received at %s", base.dest,
              own_id);
    return false;
  }
  const SubjectRow* const row = find_subject(base.subject);
  if (row == nullptr) {
    LOG.warning("Case for file type '%s' not implemented yet", base.subject);
    return false;
  }
  if (row->takes_attachment && !attachment.path())
    throw MalformedLabel("'" + base.subject + "' without its folder");

  const Bytes origin = origin_id(base.origin);
  const std::optional<std::filesystem::path> none;
  BoundHandler bound = row->bind(
      protocols_, {package.label, origin, row->takes_attachment ? attachment.path() : none},
      row->word);
  // The package leaves the inbox once its handler has ended: a kill before that hands it on again
  // at the next start.
  HandlerThreads::Handler handled = [call = std::move(bound.call), &intake = intake_,
                                     file = package.file, base] {
    run_handler(intake, file, base, call);
  };
  std::string what = "'" + base.subject + "' from " + base.origin;
  if (bound.line)
    handlers_.start_in_line(*bound.line, std::move(what), std::move(handled));
  else
    handlers_.start(std::move(what), std::move(handled));
  if (row->takes_attachment) attachment.release();  // the handler owns it now
  return true;
}

}  // namespace velmora::model
