#include "velmora/daemon/endpoints/job_endpoints.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/daemon/endpoints/kept_answer.hpp"
#include "velmora/daemon/endpoints/node_call.hpp"
#include "velmora/job/job_control.hpp"
#include "velmora/utils/bytes.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::daemon {
namespace {

using model::Velmora;

// A store of job records by job id: the launches or the landings.
template <class Record>
using JobStore = model::Store<utils::OrderedDict<std::string, std::shared_ptr<Record>>>;

// A node's store of one side's records.
template <class Record>
using StoreOf = JobStore<Record>& (Velmora::*)();

std::string sendDockerizedApp(Velmora& gobj, const utils::Value& body) {
  const std::string& uuid = body.at("uuid").get_ref<const std::string&>();
  const bool sent =
      gobj.job_road().send_dockerized_app(utils::s2b(uuid), body.at("dir").get<std::string>());
  if (!sent)  // the one refusal: a device the backend does not list
    return utils::string_to_result_json(
        false, 0, "File failed to send: the backend lists no device " + uuid);
  return utils::string_to_result_json(true, 0, "File sent");
}

// A job control of one side: the job road's control of that side (launch or landing), on the
// body's "job_id". A control the job road refuses (the job has ended) answers success false with
// its reason.
Endpoint job_control(std::optional<std::string> (model::JobRoad::*side)(const std::string&,
                                                                        job::Control),
                     job::Control control) {
  return [side, control](Velmora& gobj, const utils::Value& body) -> EndpointText {
    const auto refused = (gobj.job_road().*side)(body.at("job_id").get<std::string>(), control);
    if (refused) return utils::string_to_result_json(false, -1, *refused);
    return success_answer();
  };
}

// A history: to_dict of every record of the store, in the store's order, as "job_dict". The
// records are taken in one step and listed outside the store's lock, each by the text it keeps of
// its to_dict while it does not change; the answer is kept while those texts stay the same, so it
// is made again only when a record comes, goes or changes.
template <class Record>
Endpoint history(StoreOf<Record> store) {
  using Dicts = std::vector<std::shared_ptr<const std::string>>;
  return [store, kept = std::make_shared<KeptAnswer<Dicts>>()](
             Velmora& gobj, const utils::Value&) -> EndpointText {
    const auto records = (gobj.*store)().with([](const auto& stored) {
      std::vector<std::shared_ptr<Record>> taken;
      taken.reserve(stored.size());
      for (const auto& [job_id, record] : stored) taken.push_back(record);
      return taken;
    });
    Dicts dicts;
    dicts.reserve(records.size());
    for (const auto& record : records) dicts.push_back(record->dict_text());
    return kept->of(std::move(dicts), [](const Dicts& texts) {
      std::vector<std::string_view> views;
      views.reserve(texts.size());
      for (const auto& text : texts) views.emplace_back(*text);
      return utils::string_to_result_json_list(true, 0, "success", "job_dict", views);
    });
  };
}

}  // namespace

EndpointTable job_endpoints() {
  using model::JobRoad;
  EndpointTable endpoints{
      {"sendDockerizedApp", sendDockerizedApp},
      {"clearMyJobHistory", node_call(&Velmora::clear_launch_history)},
      {"clearMyWorkHistory", node_call(&Velmora::clear_landing_history)},
      {"getMyWorkHistory", history(&Velmora::landings)},
      {"getMyJobHistory", history(&Velmora::launches)},
  };
  // Each control's two endpoints, named after its subjects.
  for (const job::ControlRow& row : job::kControls) {
    endpoints.push_back({row.launch_subject, job_control(&JobRoad::control_launch, row.control)});
    endpoints.push_back(
        {row.landing_subject, job_control(&JobRoad::control_landing, row.control)});
  }
  return endpoints;
}

}  // namespace velmora::daemon
