/*
 * Keeps the sending side's record of a job: it submits the job folder to the receiver, forwards
 * controls, stores the landing's reported statuses and endings, and stores where results were
 * filed. Each change goes through the record's change step, so several fields are updated
 * together. Every send runs before its status is recorded, so a throwing send leaves the history
 * as it was.
 */
#include "velmora/job/launcher.hpp"

#include "velmora/job/job_status.hpp"
#include "velmora/job/stored_state.hpp"
#include "velmora/job/subjects.hpp"

namespace velmora::job {
namespace {

// Paths go into the stored form and the mapping as plain text; none stays none.
std::optional<std::string> text_of(const std::optional<std::filesystem::path>& path) {
  return path ? std::optional(path->string()) : std::nullopt;
}

}  // namespace

Launcher::Launcher(std::filesystem::path path, std::string name, std::string owner,
                   std::string receiver, std::shared_ptr<networking::Network> network,
                   const std::optional<std::string>& id, utils::WallClock clock)
    : Job(std::move(path), std::move(name), std::move(owner), std::move(receiver),
          std::move(network), id, std::move(clock)) {}

Launcher::Launcher(simdjson::dom::object state)
    : Job(state), results_path_(stored_state::text_or_none(state, "results_path")) {}

std::shared_ptr<Launcher> Launcher::from_state(simdjson::dom::element state) {
  return std::shared_ptr<Launcher>(new Launcher(stored_state::record(state)));
}

std::optional<std::filesystem::path> Launcher::results_path() const {
  return read([&] { return results_path_; });
}

void Launcher::set_results_path(std::filesystem::path results_path) {
  change([&] { results_path_ = std::move(results_path); });
}

// One change step, so a reader never sees the new status without the ending that came with it.
void Launcher::record_update(std::string_view status, const std::optional<Ending>& ending) {
  change([&] {
    append_status(status);
    if (ending) ending_ = ending;
  });
}

// The status is recorded only after send_package returns.
void Launcher::send() {
  send_package(receiver(), subject::kJobSubmission, path(),
               {{"job_id", id()}, {"job_name", name()}});
  set_status(status::kSent);
}

// The control's row gives both the subject sent to the landing and the word the launch records.
void Launcher::control(Control control) {
  const ControlRow& row = control_row(control);
  send_package(receiver(), row.landing_subject, path(), {{"job_id", id()}});
  set_status(row.launch_status);
}

utils::Value Launcher::to_dict() const {
  utils::Value dict = Job::to_dict();
  // A launch whose results have not arrived shows the text "None" rather than leaving the key out.
  dict["results_path"] = text_of(results_path()).value_or("None");
  return dict;
}

void Launcher::write_own_state(utils::JsonWriter& out) const {
  stored_state::write_text_or_none(out, "results_path", text_of(results_path_));
}

}  // namespace velmora::job
