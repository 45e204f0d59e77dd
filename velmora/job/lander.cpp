// The landing record: construction, its stored form, the engine lookups, status reports and the
// container controls.
#include "velmora/job/lander.hpp"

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
      stop_kept_(stored_state::flag_or_false(state, "stop_kept")) {}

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

void Lander::report(std::string_view status) const {
  send_package(owner(), subject::kJobUpdate, {}, {{"job_id", id()}, {"status", status}});
}

bool Lander::advance(std::string_view next) {
  if (!set_status_unless(next, [&] { return stop_kept_; })) return false;
  report(next);
  return true;
}

bool Lander::stop_kept() const {
  return read([&] { return stop_kept_; });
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
  row.engine_call(EngineClient::from_env(), container.id);
  update_status(row.landing_status);
}

Lander::ControlTaken Lander::control(Control control) {
  const ControlRow& row = control_row(control);
  if (control == Control::stop) {
    // Decided in one step with the build's records: a stop kept here is seen by the build's next
    // step, and one that comes after "Running" finds the container started.
    const ControlTaken taken = change([&] {
      if (status::has_ended(last_status())) return ControlTaken::ended;
      if (!status::before_container_runs(last_status())) return ControlTaken::applied;
      stop_kept_ = true;
      return ControlTaken::kept;
    });
    if (taken != ControlTaken::applied) return taken;
  }
  apply(row);
  return ControlTaken::applied;
}

void Lander::write_own_state(utils::JsonWriter& out) const {
  stored_state::write_text_or_none(out, "img_id", img_id_);
  stored_state::write_text_or_none(out, "cntr_id", cntr_id_);
  if (stop_kept_) {  // written only when kept, so a store of unstopped landings stays as it was
    out.key("stop_kept");
    out.value(true);
  }
}

}  // namespace velmora::job
