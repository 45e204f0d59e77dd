// The landing record: construction, its stored form, the engine lookups, status reports and the
// container controls.
#include "velmora/job/lander.hpp"

#include <utility>

#include "velmora/boxwright/engine/engine_client.hpp"
#include "velmora/job/stored_state.hpp"
#include "velmora/job/subjects.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::job {

using boxwright::engine::EngineClient;

Lander::Lander(std::filesystem::path path, std::string name, std::string owner,
               std::string receiver, std::shared_ptr<networking::Network> network,
               const std::optional<std::string>& id, utils::WallClock clock)
    : Job(std::move(path), std::move(name), std::move(owner), std::move(receiver),
          std::move(network), id, std::move(clock)) {}

Lander::Lander(simdjson::dom::object state)
    : Job(state),
      img_id_(stored_state::text_or_none(state, "img_id")),
      cntr_id_(stored_state::text_or_none(state, "cntr_id")),
      stop_kept_(stored_state::flag_or_false(state, "stop_kept")),
      pause_kept_(stored_state::flag_or_false(state, "pause_kept")),
      stopped_at_time_limit_(stored_state::flag_or_false(state, "stopped_at_time_limit")),
      failed_returns_(stored_state::count_or_zero(state, "failed_returns")) {}

std::shared_ptr<Lander> Lander::from_state(simdjson::dom::element state) {
  return std::shared_ptr<Lander>(new Lander(stored_state::record(state)));
}

std::optional<std::string> Lander::img_id() const {
  return read([&] { return img_id_; });
}

std::optional<std::string> Lander::cntr_id() const {
  return read([&] { return cntr_id_; });
}

std::optional<boxwright::Container> Lander::cntr() const {
  const std::optional<std::string> id = cntr_id();
  if (!id || id->empty()) return std::nullopt;
  return boxwright::get_container(*id);
}

std::optional<boxwright::Image> Lander::img() const {
  const std::optional<std::string> id = img_id();
  if (!id || id->empty()) return std::nullopt;
  return boxwright::get_image(*id);
}

void Lander::set_cntr(const boxwright::Container& cntr) {
  change([&] { cntr_id_ = cntr.id; });
}

void Lander::set_img(const boxwright::Image& img) {
  change([&] { img_id_ = img.id; });
}

void Lander::update_status(std::string_view status) {
  set_status(status);
  // The status just written is the one reported, whatever another thread wrote since.
  report(status);
}

void Lander::report_status() const { report(status()); }

void Lander::report(std::string_view reported) const {
  utils::Value labels{{"job_id", id()}, {"status", reported}};
  if (reported == status::kComplete || reported == status::kStopped)
    if (const std::optional<Ending> known = ending()) add_ending(labels, *known);
  send_package(owner(), subject::kJobUpdate, {}, labels);
}

bool Lander::advance(std::string_view next) {
  if (!set_status_unless(next, [&] { return stop_kept_; })) return false;
  report(next);
  return true;
}

bool Lander::stop_kept() const {
  return read([&] { return stop_kept_; });
}

bool Lander::stop_at_time_limit() {
  const auto note_time_limit = [&] { change([&] { stopped_at_time_limit_ = true; }); };
  try {
    if (control(Control::stop) != ControlTaken::applied) return false;
  } catch (...) {
    // The engine stopped it, and only the report of "Stopping" failed: the stop stands.
    if (status() == status::kStopping) note_time_limit();
    throw;
  }
  note_time_limit();
  return true;
}

bool Lander::stopped_at_time_limit() const {
  return read([&] { return stopped_at_time_limit_; });
}

bool Lander::pause_kept() const {
  return read([&] { return pause_kept_; });
}

boxwright::Container Lander::built_cntr(std::string_view action) const {
  std::optional<boxwright::Container> container = cntr();
  if (!container)
    throw NotBuiltError("Could not " + std::string(action) + "; container not built for job " +
                        id());
  return std::move(*container);
}

void Lander::apply(const ControlRow& row) {
  const boxwright::Container container = built_cntr(row.word);
  // A stop does not end a container that has ended by itself: how it ended is kept first. One
  // stopped already (by a user, or at the time limit, which notes it only once "Stopping" is
  // reported) is left to the return of its results.
  if (row.control == Control::stop && status() != status::kStopping) keep_ending(container.id);
  row.engine_call(EngineClient::from_env(), container.id);
  update_status(row.landing_status);
}

Lander::ControlTaken Lander::control(Control control) {
  bool stopped_waiting = false;
  const ControlTaken taken = change([&] {
    const std::string& last = last_status();
    if (status::has_ended(last)) return ControlTaken::ended;
    if (!status::before_container_runs(last)) {
      pause_kept_ = false;  // the last word is this one, applied now
      return ControlTaken::applied;
    }
    switch (control) {
      case Control::stop:
        stop_kept_ = true;
        if (!status::building(last)) {  // waiting for its build: nothing to cut
          append_status(status::kStopped);
          stopped_waiting = true;
          return ControlTaken::applied;
        }
        build_stop_.request_stop();
        return ControlTaken::kept;
      case Control::pause:
      case Control::unpause:
        pause_kept_ = control == Control::pause;
        return ControlTaken::kept;
      case Control::start:
        break;
    }
    return ControlTaken::early;
  });
  if (stopped_waiting)
    report(status::kStopped);
  else if (taken == ControlTaken::applied)
    apply(control_row(control));
  return taken;
}

void Lander::apply_kept_pause() {
  if (!pause_kept()) return;
  const ControlRow& pause = control_row(Control::pause);
  pause.engine_call(EngineClient::from_env(), built_cntr(pause.word).id);
  const bool recorded = change([&] {
    if (!std::exchange(pause_kept_, false)) return false;  // a later control came meanwhile
    append_status(pause.landing_status);
    return true;
  });
  if (recorded) report(pause.landing_status);
}

void Lander::write_own_state(utils::JsonWriter& out) const {
  stored_state::write_text_or_none(out, "img_id", img_id_);
  stored_state::write_text_or_none(out, "cntr_id", cntr_id_);
  // Each written only when set, so a store of landings without them stays as it was.
  if (stop_kept_) {
    out.key("stop_kept");
    out.value(true);
  }
  if (pause_kept_) {
    out.key("pause_kept");
    out.value(true);
  }
  if (stopped_at_time_limit_) {
    out.key("stopped_at_time_limit");
    out.value(true);
  }
  if (failed_returns_ > 0) {
    out.key("failed_returns");
    out.value(failed_returns_);
  }
}

}  // namespace velmora::job
