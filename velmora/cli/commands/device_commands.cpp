// velmora devices: the devices the backend lists, as the node read them last.
#include "velmora/cli/commands/commands.hpp"
#include "velmora/cli/commands/profile_table.hpp"
#include "velmora/cli/output.hpp"

namespace velmora::cli {

void add_device_commands(CLI::App& app, Commands& commands) {
  CLI::App* devices = app.add_subcommand(
      "devices", "List the devices the backend lists (read by the node's polls once started)");
  commands.push_back({devices, [](Session& session) {
                        const utils::Value answer = session.get("/getDeviceList");
                        if (session.json()) print_json(answer);
                        else print_profiles(answer.at("users_profiles"));
                        return 0;
                      }});
}

}  // namespace velmora::cli
