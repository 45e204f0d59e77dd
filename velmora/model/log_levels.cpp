/*
 * Maps a settings level name to its level by scanning kLogLevels, and pins three libraries'
 * loggers at WARNING.
 */
#include "velmora/model/log_levels.hpp"

#include <string>

#include "velmora/utils/error.hpp"
#include "velmora/utils/runtime/log.hpp"

namespace velmora::model {

namespace log = utils::log;

int log_level(std::string_view name) {
  for (const auto& [level_name, level] : kLogLevels)
    if (level_name == name) return level;
  // Matching is exact, so "Debug" throws.
  throw utils::KeyError(utils::Value(std::string(name)));
}

void hold_library_loggers() {
  for (const char* name : {"requests", "urllib3", "docker"})
    log::get_logger(name).set_level(log::kWarning);
}

}  // namespace velmora::model
