#pragma once
// The subjects of the packages between nodes, in the order in which they are tested, each with
// the binder that makes its handler's call from a package. Subjects are compared as exact text.
// A new subject is one row.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velmora/utils/bytes.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::model {

class FriendProtocol;
class GroupProtocol;
class JobRoad;

// What the handlers of the packages work on: the friend and group protocols and the job road.
struct PackageHandlers {
  FriendProtocol& friends;
  GroupProtocol& groups;
  JobRoad& jobs;
};

// What a package gives its handler: the label, the sender's id, and the attachment folder, for
// a row that takes it (the handler then owns it).
struct PackageArguments {
  const utils::Value& label;
  const utils::Bytes& origin;
  const std::optional<std::filesystem::path>& attachment;
};

// A handler's call, bound to one package. Handlers of one line (a job's id) run one after
// another, in the order the packages came.
struct BoundHandler {
  std::optional<std::string> line;
  std::function<void()> call;
};

struct SubjectRow {
  std::string_view subject;
  // Makes the call of the subject's handler on handlers. MalformedLabel when the label lacks a
  // text member the handler is given.
  BoundHandler (*bind)(const PackageHandlers& handlers, const PackageArguments& package,
                       std::string_view word);
  // The answer word ("accept" or "reject") of an answer row; empty otherwise.
  std::string_view word = {};
  bool takes_attachment = false;  // the handler is given the attachment folder, which it owns
};

extern const std::array<SubjectRow, 23> kSubjectTable;

// The first row of subject, or null when none has it.
const SubjectRow* find_subject(std::string_view subject);

// A label without a member that a package's handling reads: that package alone is dropped.
class MalformedLabel : public utils::ValueError {
 public:
  using ValueError::ValueError;
};

// The text member name of label; MalformedLabel when it has none.
std::string label_text(const utils::Value& label, std::string_view name);

}  // namespace velmora::model
