#pragma once
// The node's logging levels: the table of level names its settings take, and the libraries'
// loggers it holds at WARNING. Safe from any thread.

#include <array>
#include <string_view>

#include "velmora/utils/runtime/log.hpp"

namespace velmora::model {

struct LogLevelName {
  std::string_view name;
  int level;
};

// The level names the settings take, written exactly so, from the least level to the greatest:
// "none" holds back every record of a logger without a level of its own.
inline constexpr std::array<LogLevelName, 7> kLogLevels{{
    {"all", utils::log::kAll},
    {"debug", utils::log::kDebug},
    {"info", utils::log::kInfo},
    {"warning", utils::log::kWarning},
    {"error", utils::log::kError},
    {"critical", utils::log::kCritical},
    {"none", utils::log::kNone},
}};

// The level of a name of kLogLevels. KeyError carrying the name for any other.
int log_level(std::string_view name);

// Sets the loggers "requests", "urllib3" and "docker" to WARNING, so that whatever level is
// configured, their warnings and errors are written and nothing below.
void hold_library_loggers();

}  // namespace velmora::model
