/*
 * Every request the HTTPS server takes goes through route, which records it and sends token
 * refreshes to refresh_token and the table's endpoints to signed_request. signed_request checks
 * the bearer token, the JSON body and the signature with the device's key, then takes mutex_ and
 * hands the body to serve. serve dispatches to the registry, device-list, transfer and group
 * services, which all change state under that one lock. Uploads live as files in a scoped storage
 * folder that the server streams to, and completions move them into per-device queues. The
 * optional record folder is written under record_mutex_, which is taken alone or after mutex_,
 * never before it.
 */
#include "testing/fakes/fake_backend.hpp"

#include <signal.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>

#include "testing/fakes/package_label_reading.hpp"
#include "velmora/utils/bytes.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/text/json_parse.hpp"
#include "velmora/utils/text/literal_text.hpp"

namespace velmora::testing {
namespace {

using utils::Value;

// Paths below this prefix go to the server's file store, so storage_url must build its URLs with
// the same prefix.
constexpr std::string_view kStoragePrefix = "/storage/";

// The backend's endpoint table, as the backend serves it.
constexpr std::array<std::string_view, 10> kEndpointPaths{
    "/registry/register",      "/registry/unregister",      "/lobby/selfstatus",
    "/list/users",             "/list/user",                "/transfer/sendfilereq",
    "/transfer/sendfilecom",   "/transfer/receivefilereq",  "/transfer/receivefilecom",
    "/group/function",
};

// An exact match only: a trailing slash or an extra segment falls through to 404 in route.
bool is_endpoint(std::string_view path) {
  return std::find(kEndpointPaths.begin(), kEndpointPaths.end(), path) != kEndpointPaths.end();
}

Answer invalid(int code, const char* msg) {
  return FakeBackend::backend_answer({{"valid", false}, {"code", code}, {"msg", msg}});
}

// Members overwrite the defaults: done({{"msg", url}}) answers valid true, code 0 and the URL as
// msg instead of "OK".
Answer done(Value members = Value::object()) {
  Value answer = {{"valid", true}, {"code", 0}, {"msg", "OK"}};
  for (auto& [key, value] : members.items()) answer[key] = std::move(value);
  return FakeBackend::backend_answer(answer);
}

// The text member key of body, or empty.
std::string text(const Value& body, const char* key) {
  const auto found = body.find(key);
  // A missing key and a non-text value, such as a number, both give "", so callers cannot tell
  // absent from empty.
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// body's members without "sig", in ascending key order.
Value signed_members(const Value& body) {
  // Collecting into a std::map fixes the ascending key order whatever order Value iterates in, so
  // the verified text does not depend on Value's own member order.
  std::map<std::string, const Value*> members;
  for (const auto& [key, value] : body.items())
    if (key != "sig") members.emplace(key, &value);
  Value sorted = Value::object();
  for (const auto& [key, value] : members) sorted[key] = *value;
  return sorted;
}

// Whether body's "sig" is key's signature of the literal text of its other members, sorted.
bool signature_is_valid(const Value& body, const sealcraft::PublicKey& key) {
  const auto sig = body.find("sig");
  // A missing or non-text "sig" fails before any verification.
  if (sig == body.end() || !sig->is_string()) return false;
  try {
    return key.verify(utils::Bytes(utils::literal_text(signed_members(body))),
                      utils::s2b(sig->get<std::string>()));
  } catch (const utils::ValueError&) {
    return false;  // a "sig" that is no b2s text
  }
}

// The public key a registration carries, or null.
std::shared_ptr<const sealcraft::PublicKey> registered_key(const Value& body) {
  try {
    // A missing "public_key" becomes "" here; whatever s2b or import_key rejects with ValueError
    // gives null, and signed_request then falls back to a kept key.
    return sealcraft::PublicKey::import_key(utils::s2b(text(body, "public_key")));
  } catch (const utils::ValueError&) {
    return nullptr;
  }
}

// The ids of a group request's "uuid_list", JSON text of a list of texts.
std::vector<std::string> uuid_list(const Value& body) {
  std::vector<std::string> ids;
  try {
    // "uuid_list" is itself JSON text inside the body, such as "[\"a\",\"b\"]"; unparsable text
    // gives no ids, and entries that are not text are skipped.
    const Value list = utils::parse_json(text(body, "uuid_list"));
    for (const Value& id : list)
      if (id.is_string()) ids.push_back(id.get<std::string>());
  } catch (const utils::ValueError&) {
  }
  return ids;
}

// Removes every occurrence of id, not just the first.
void remove_id(std::vector<std::string>& ids, const std::string& id) { std::erase(ids, id); }

}  // namespace

// The handler captures this; server_ is built last, so the mutexes, maps and storage_ exist before
// the first request. The file store maps "/storage/<id>" to the file <id> in storage_.
FakeBackend::FakeBackend(const TlsFiles& tls)
    : server_(tls, [this](const RecordedRequest& request) { return route(request); },
              FileStore{std::string(kStoragePrefix), storage_.path()}) {}

void FakeBackend::set_refresh_token(const std::string& refresh_token,
                                    const std::string& access_token) {
  std::lock_guard lock(mutex_);
  // Setting a refresh token again replaces its access token.
  access_tokens_[refresh_token] = access_token;
}

void FakeBackend::expire_access_token(const std::string& access_token) {
  std::lock_guard lock(mutex_);
  // Nothing removes a token from this set, so an expired token stays expired for the backend's
  // life.
  expired_tokens_.insert(access_token);
}

void FakeBackend::set_device_key(const std::string& uuid,
                                 std::shared_ptr<const sealcraft::PublicKey> key) {
  std::lock_guard lock(mutex_);
  device_keys_[uuid] = std::move(key);
}

void FakeBackend::deliver(const std::string& uuid, const std::string& filename,
                          const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  // "from" is empty because no device sent it; the id comes from the counter that uploads also
  // use, so its storage file never collides with an upload's.
  Transfer delivery{new_transfer_id(), "", uuid, filename};
  std::filesystem::copy_file(file, storage_.path() / delivery.id);
  // Unlike a completed upload, a delivery adds no Exchange and no line to the record.
  queues_[uuid].push_back(std::move(delivery));
}

std::size_t FakeBackend::queued(const std::string& uuid) const {
  std::lock_guard lock(mutex_);
  // find rather than operator[], so asking about an unknown device creates no queue.
  const auto queue = queues_.find(uuid);
  return queue == queues_.end() ? 0 : queue->second.size();
}

std::size_t FakeBackend::stored_files() const {
  std::size_t count = 0;
  // The folder is read without mutex_; entries with the ".partial" extension are not counted, so a
  // file counts only under its final name.
  for (const auto& entry : std::filesystem::directory_iterator(storage_.path()))
    count += entry.path().extension() != ".partial";
  return count;
}

std::vector<FakeBackend::Exchange> FakeBackend::exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

void FakeBackend::refuse_group_call(const std::string& call) {
  std::lock_guard lock(mutex_);
  refused_calls_.insert(call);
}

Answer FakeBackend::token_expired() {
  return {401, Value{{"code", "token_expired"}, {"description", "Token expired"}}.dump()};
}

Answer FakeBackend::backend_answer(const Value& members) { return {200, members.dump()}; }

void FakeBackend::record_to(const std::filesystem::path& folder) {
  // The packages subfolder exists before the folder is published, so record_package can copy into
  // it as soon as record_folder_ is set.
  std::filesystem::create_directories(folder / "packages");
  std::lock_guard lock(record_mutex_);
  record_folder_ = folder;
}

void FakeBackend::kill_at_acknowledgement(const Transfer& download) {
  std::lock_guard lock(record_mutex_);
  if (record_folder_.empty()) return;
  const std::filesystem::path rules = record_folder_ / "kill-at-acknowledgement";
  // When there is no rules file, nothing is killed and nothing is written.
  std::ifstream in(rules);

  if (!in) return;
  // A label that is not an object gives an empty subject, and an empty subject matches no rule, so
  // a package without a subject never kills.
  const Value label = package_label(storage_.path() / download.id);
  const std::string subject = label.is_object() ? text(label, "subject") : "";
  std::string kept;
  // A rule is three whitespace-separated tokens, read across line breaks. For example, "B7 invoice
  // 4242" with download.to "B7" and label subject "invoice" kills 4242 and drops the rule. Reading
  // stops at the first incomplete triple.
  for (std::string device, rule_subject, pid; in >> device >> rule_subject >> pid;) {
    if (device == download.to && rule_subject == subject && !subject.empty()) {
      ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
      continue;
    }
    kept += device + " " + rule_subject + " " + pid + "\n";
  }
  in.close();
  // The file is rewritten with the kept rules even when nothing matched; record_mutex_ is held
  // throughout, so no append_record in this process interleaves.
  std::ofstream(rules, std::ios::trunc) << kept;
}

void FakeBackend::append_record(const char* name, const std::string& line) {
  std::lock_guard lock(record_mutex_);
  if (record_folder_.empty()) return;
  // Each line goes out in one insertion with its break, and record_mutex_ orders the writers in
  // this process, so a reader sees whole lines in the order they were taken.
  std::ofstream(record_folder_ / name, std::ios::binary | std::ios::app) << line + "\n";
}

void FakeBackend::record_package(const Transfer& upload) {
  std::filesystem::path copy;
  {
    std::lock_guard lock(record_mutex_);
    if (record_folder_.empty()) return;
    // The counter advances under record_mutex_, so the copies are "packages/1", "packages/2" and
    // so on, with no repeat even when completions run at the same time.
    copy = record_folder_ / "packages" / std::to_string(++packages_recorded_);
  }
  // The copy is made before its line is appended, so a reader that sees the line finds the file
  // complete.
  std::filesystem::copy_file(storage_.path() / upload.id, copy);
  append_record("packages.jsonl", Value{{"from", upload.from},
                                        {"to", upload.to},
                                        {"filename", upload.filename},
                                        {"file", copy.string()}}
                                      .dump());
}

Answer FakeBackend::route(const RecordedRequest& request) {
  // Every request is recorded first, including those answered 405 or 404 below; the replace error
  // handler keeps a body that is not valid UTF-8 from throwing.
  append_record("requests.jsonl",
                Value{{"method", request.method}, {"path", request.path}, {"body", request.body}}
                    .dump(-1, ' ', false, Value::error_handler_t::replace));
  if (request.method != "POST") return {405, "Method Not Allowed", "text/plain"};
  const std::string_view path = request.path;
  // This accepts the token route below any base path, such as "/api/refresh/token".
  if (path == "/refresh/token" || path.ends_with("/refresh/token")) return refresh_token(request);
  if (is_endpoint(path)) return signed_request(request);
  return {404, "Not Found", "text/plain"};
}

Answer FakeBackend::refresh_token(const RecordedRequest& request) {
  Value body;
  try {
    body = utils::parse_json(request.body);
  } catch (const utils::ValueError&) {
    return {400, "The body is not JSON", "text/plain"};
  }
  // A body that is not an object, or one with no "refresh_token", gives "", which is refused below
  // as unknown.
  const std::string refresh = body.is_object() ? text(body, "refresh_token") : std::string();
  std::lock_guard lock(mutex_);
  const auto found = access_tokens_.find(refresh);
  if (refresh.empty() || found == access_tokens_.end())
    return {401, "Unknown refresh token", "text/plain"};
  // The access token goes back as a plain-text body, not as JSON.
  return {200, found->second, "text/plain"};
}

Answer FakeBackend::signed_request(const RecordedRequest& request) {
  // The bearer token is checked before the body is parsed, so a request lacking both gets 401, not
  // 400.
  const std::string token = request.bearer_token();
  if (token.empty()) {
    return {401, Value{{"code", "authorization_header_missing"},
                       {"description", "Authorization header is expected"}}
                     .dump()};
  }
  Value body;
  try {
    body = utils::parse_json(request.body);
  } catch (const utils::ValueError&) {
    return {400, "The body is not JSON", "text/plain"};
  }
  if (!body.is_object()) return {400, "The body is not a JSON object", "text/plain"};

  const std::string uuid = text(body, "uuid");
  // A registration is checked against the key it carries, which the backend then keeps.
  std::shared_ptr<const sealcraft::PublicKey> key;
  // The key is imported before the lock is taken, so the import work stays outside mutex_.
  if (request.path == "/registry/register") key = registered_key(body);
  {
    std::lock_guard lock(mutex_);
    // Expiry is checked only after the header and body checks pass, so an expired token with a
    // body that is not JSON still gets 400.
    if (expired_tokens_.contains(token)) return token_expired();
    // A registration's own key wins over a kept one, so a device can register again with a new
    // key; otherwise the kept key of "uuid" is used.
    if (const auto found = device_keys_.find(uuid); !key && found != device_keys_.end())
      key = found->second;
  }
  if (!key) return invalid(3, "Unknown device");
  // Verification runs without mutex_; a key replaced meanwhile does not change this check.
  if (!signature_is_valid(body, *key)) return invalid(2, "Invalid signature");

  std::lock_guard lock(mutex_);
  // The key is kept only after its signature verified, so a registration with a bad signature
  // changes nothing.
  if (request.path == "/registry/register") device_keys_[uuid] = key;
  return serve(request.path, body);
}

Answer FakeBackend::serve(const std::string& path, const Value& body) {
  if (path.starts_with("/registry/") || path == "/lobby/selfstatus") return registry(path, body);
  if (path == "/list/users") return device_list();
  if (path.starts_with("/transfer/")) return transfer(path, body);
  if (path == "/group/function") return group(body);
  // Endpoints of the table with no service here, such as "/list/user", get a plain valid answer.
  return done();
}

Answer FakeBackend::registry(const std::string& path, const Value& body) {
  const std::string uuid = text(body, "uuid");
  // Any registry or status call creates the record, and device_order_ keeps the order of that
  // first call, not of registration; a device that unregisters and registers again keeps its
  // place.
  auto [device, is_new] = devices_.try_emplace(uuid);
  if (is_new) device_order_.push_back(uuid);
  Device& record = device->second;
  if (path == "/registry/register") {
    // What other devices see of the registration: neither signature nor password.
    record.profile = signed_members(body);
    record.profile.erase("password");
    record.registered = true;
  } else if (path == "/registry/unregister") {
    record.registered = false;
  } else {
    const std::string status = text(body, "status_type");
    // A bad status is refused, but the record created above stays.
    if (status != "ONLINE" && status != "OFFLINE") return invalid(5, "Unknown status");
    record.status = status;
  }
  return done();
}

Answer FakeBackend::device_list() const {
  Value users = Value::array();
  for (const std::string& uuid : device_order_) {
    const Device& device = devices_.at(uuid);
    // An unregistered device is left out of the list but keeps its place in device_order_.
    if (!device.registered) continue;
    users.push_back({{"userid", uuid},
                     {"public_key", text(device.profile, "public_key")},
                     {"status", device.status},
                     {"name", text(device.profile, "hostname")},
                     {"profile", utils::literal_text(device.profile)}});
  }
  return done({{"users_dict", std::move(users)}});
}

Answer FakeBackend::transfer(const std::string& path, const Value& body) {
  const std::string uuid = text(body, "uuid");
  const std::string filename = text(body, "file_to_share");
  if (path == "/transfer/sendfilereq") {
    Transfer upload{new_transfer_id(), uuid, text(body, "uuid_friend"), filename};
    // The URL names the storage file id, which the client fills with a PUT before it sends the
    // completion.
    const std::string url = storage_url(upload.id);
    // A log is complete once stored: the client sends no completion for it.
    if (text(body, "log") == "1")
      append_record("logs.jsonl", Value{{"from", uuid},
                                        {"to", upload.to},
                                        {"filename", filename},
                                        {"file", (storage_.path() / upload.id).string()}}
                                      .dump());
    // Log uploads also stay in uploads_, because no completion arrives for them.
    uploads_.push_back(std::move(upload));
    return done({{"msg", url}});
  }
  if (path == "/transfer/sendfilecom") {
    // The storage file must already exist, so a completion that comes before the file is stored is
    // answered with code 6; when several uploads match, the earliest wins.
    const auto upload = std::find_if(uploads_.begin(), uploads_.end(), [&](const Transfer& t) {
      return t.from == uuid && t.to == text(body, "uuid_friend") && t.filename == filename &&
             std::filesystem::exists(storage_.path() / t.id);
    });
    if (upload == uploads_.end()) return invalid(6, "No upload to complete");
    // Recorded before the upload is moved, while *upload still holds its fields.
    record_package(*upload);
    const Value label = package_label(storage_.path() / upload->id);
    // The Exchange's ids hold only the destination, and its subject and group come from the
    // package label, empty when the label is not an object.
    exchanges_.push_back({Exchange::Kind::package, upload->from,
                          label.is_object() ? text(label, "subject") : "",
                          label.is_object() ? text(label, "group") : "",
                          {upload->to}});
    queues_[upload->to].push_back(std::move(*upload));
    uploads_.erase(upload);
    return done();
  }
  // operator[] creates an empty queue for an unknown device, which is then answered with code 4.
  auto& queue = queues_[uuid];
  if (queue.empty()) return invalid(4, "No files waiting");
  // The download request does not pop, so repeated requests get the same front file until its
  // completion.
  if (path == "/transfer/receivefilereq")
    return done({{"msg", storage_url(queue.front().id)}, {"filename", queue.front().filename}});
  // The completion must name the front file; any other filename, or any other path, gets code 6
  // and leaves the queue as it was.
  if (path == "/transfer/receivefilecom" && filename == queue.front().filename) {
    // The kill comes before the file is removed and before the answer, so the killed process never
    // hears that its download completed.
    kill_at_acknowledgement(queue.front());
    std::filesystem::remove(storage_.path() / queue.front().id);
    queue.pop_front();
    return done();
  }
  return invalid(6, "No download to complete");
}

Answer FakeBackend::group(const Value& body) {
  Exchange call{Exchange::Kind::call, text(body, "uuid"), text(body, "call"), text(body, "group"),
                uuid_list(body)};
  Answer answer;
  // Each refuse_group_call adds one entry, and a refusal erases only one: refusing "add" twice
  // refuses the next two add calls, from any device, without the service seeing them.
  if (const auto refusal = refused_calls_.find(call.word); refusal != refused_calls_.end()) {
    refused_calls_.erase(refusal);
    call.refused = true;
    answer = invalid(11, "Refused");
  } else {
    answer = group_service(body, call.refused);
  }
  // Every call, whether refused or served, becomes an exchange in the order taken under mutex_.
  exchanges_.push_back(std::move(call));
  return answer;
}

Answer FakeBackend::group_service(const Value& body, bool& refused) {
  const auto refuse = [&refused](int code, const char* msg) {
    refused = true;
    return invalid(code, msg);
  };
  const std::string uuid = text(body, "uuid");
  const std::string call = text(body, "call");
  const std::string name = text(body, "group");
  if (call == "create") {
    if (groups_.contains(name)) return refuse(7, "Group exists");
    // The creator becomes the owner and the first member; the description comes from "group_desc".
    groups_[name] = Group{uuid, text(body, "group_desc"), {uuid}, {}, {}};
    return done();
  }
  const auto found = groups_.find(name);
  if (found == groups_.end()) return refuse(8, "No such group");
  Group& group = found->second;
  const bool by_owner = group.owner == uuid;
  // Any caller gets sync, member or not.
  if (call == "sync") {
    return done({{"members_list", group.members},
                 {"owner", group.owner},
                 {"description", group.description}});
  }
  // Ownership is judged by the "uuid" field, which the signature check tied to the key of that
  // device.
  if ((call == "destroy" || call == "add" || call == "remove") && !by_owner)
    return refuse(9, "Not the group's owner");
  if (call == "destroy") {
    groups_.erase(found);
  } else if (call == "add" || call == "join") {
    // add and join mirror each other: an owner's add of ["B"] puts B in added, then B's join of
    // ["B"] removes it from added and appends it to members; the reverse order works through
    // joined.
    std::set<std::string>& waiting = call == "add" ? group.joined : group.added;
    std::set<std::string>& asked = call == "add" ? group.added : group.joined;
    // join also reads its ids from "uuid_list", not from "uuid".
    for (const std::string& id : uuid_list(body)) {
      // Ids already in members are skipped, so members never holds an id twice.
      if (std::find(group.members.begin(), group.members.end(), id) != group.members.end())
        continue;
      if (waiting.erase(id)) {
        group.members.push_back(id);
      } else {
        asked.insert(id);
      }
    }
  } else if (call == "leave" || call == "remove") {
    // leave removes the caller only, and remove removes the listed ids; both also clear any
    // pending add or join.
    const std::vector<std::string> ids = call == "leave" ? std::vector{uuid} : uuid_list(body);
    for (const std::string& id : ids) {
      remove_id(group.members, id);
      group.added.erase(id);
      group.joined.erase(id);
    }
  } else {
    return refuse(10, "Unknown group call");
  }
  return done();
}

std::string FakeBackend::storage_url(const std::string& id) const {
  return url() + std::string(kStoragePrefix) + id;
}

std::string FakeBackend::new_transfer_id() {
  // Ids run "t1", "t2" and so on, shared by deliveries and uploads; each caller holds mutex_, so
  // no two ids are the same.
  return std::string("t").append(std::to_string(++transfers_made_));
}

}  // namespace velmora::testing
