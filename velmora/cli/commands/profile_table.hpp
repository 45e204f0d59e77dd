#pragma once
// Device profiles as the listings of the client show them: a row each of the device's id, its
// user and its host name.

#include <string>
#include <vector>

#include "velmora/cli/output.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::cli {

// The header of such a table, then the columns named in more.
Row profile_header(const Row& more = {});
// The row of a profile; a device the backend no longer lists shows its id alone.
Row profile_row(const utils::Value& profile);

// A table of the profiles (an array) on standard output.
void print_profiles(const utils::Value& profiles);

}  // namespace velmora::cli
