/*
 * Builds the device tables: print_profiles pairs profile_row with profile_header, so each row's
 * three cells line up with the three columns.
 */
#include "velmora/cli/commands/profile_table.hpp"

namespace velmora::cli {

Row profile_header(const Row& more) {
  Row header{"DEVICE", "USER", "HOST"};
  header.insert(header.end(), more.begin(), more.end());
  return header;
}

Row profile_row(const utils::Value& profile) {
  return {cell(profile, "uuid"), cell(profile, "username"), cell(profile, "hostname")};
}

void print_profiles(const utils::Value& profiles) {
  std::vector<Row> rows;
  for (const utils::Value& profile : profiles) rows.push_back(profile_row(profile));
  print_table(profile_header(), rows);
}

}  // namespace velmora::cli
