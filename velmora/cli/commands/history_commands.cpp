// velmora jobs, velmora work: the jobs this node sent, and those it runs or ran for friends.
#include "velmora/cli/commands/commands.hpp"
#include "velmora/cli/output.hpp"

namespace velmora::cli {
namespace {

// One history: its route, the member of each record that names the other device, and whether
// its records get results.
struct History {
  const char* name;
  const char* route;
  const char* description;
  const char* device_column;
  const char* device_member;
  bool results;
};

constexpr History kHistories[] = {
    {"jobs", "/getMyJobHistory", "List the jobs this node sent, with their state", "TO",
     "receiver", true},
    {"work", "/getMyWorkHistory", "List the jobs this node runs or ran for friends", "FROM",
     "owner", false},
};

// A record's results: where they were filed, "-" until then ("None" in the record).
std::string results_cell(const utils::Value& record) {
  const std::string path = cell(record, "results_path");
  return path == "None" ? "-" : path;
}

void print_history(const History& history, const utils::Value& records) {
  // How jobs ended shows once a record holds it.
  bool endings = false;
  for (const utils::Value& record : records) endings |= record.contains("exit_code");
  Row header{"JOB", "NAME", history.device_column, "STATUS"};
  if (endings) header.insert(header.end(), {"EXIT", "END"});
  if (history.results) header.push_back("RESULTS");
  std::vector<Row> rows;
  for (const utils::Value& record : records) {
    Row row{cell(record, "id"), cell(record, "name"), cell(record, history.device_member),
            cell(record, "status")};
    if (endings) row.insert(row.end(), {cell(record, "exit_code"), cell(record, "end")});
    if (history.results) row.push_back(results_cell(record));
    rows.push_back(std::move(row));
  }
  print_table(header, rows);
}

}  // namespace

void add_history_commands(CLI::App& app, Commands& commands) {
  for (const History& history : kHistories) {
    CLI::App* command = app.add_subcommand(history.name, history.description);
    commands.push_back({command, [&history](Session& session) {
                          const utils::Value answer = session.get(history.route);
                          if (session.json()) print_json(answer);
                          else print_history(history, answer.at("job_dict"));
                          return 0;
                        }});
  }
}

}  // namespace velmora::cli
