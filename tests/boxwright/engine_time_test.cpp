#include "velmora/boxwright/engine_time.hpp"

#include <gtest/gtest.h>

namespace velmora::boxwright {
namespace {

using namespace std::chrono;

TEST(EngineTime, ReadsTheEnginesRfc3339Texts) {
  const sys_seconds base = sys_days(2026y / December / 13) + hours(5) + minutes(47) + seconds(14);
  const struct {
    const char* text;
    system_clock::duration after_base;
  } read[] = {
      {"2026-12-13T05:47:14Z", {}},
      {"2026-12-13T05:47:14.123456789Z", duration_cast<system_clock::duration>(123456789ns)},
      {"2026-12-13T05:47:14.5Z", milliseconds(500)},
      {"2026-12-13T06:47:14+01:00", {}},
      {"2026-12-13T04:17:14.25-01:30", milliseconds(250)},
  };
  for (const auto& c : read) EXPECT_EQ(engine_time(c.text), base + c.after_base) << c.text;
  for (const char* never : {"0001-01-01T00:00:00Z", "", "2026-12-13", "2026-12-13 05:47:14Z",
                            "2026-13-13T05:47:14Z", "2026-12-13T05:47:14.Z",
                            "2026-12-13T05:47:14+0100", "2026-12-13T05:47:14Zjunk"})
    EXPECT_EQ(engine_time(never), std::nullopt) << never;
}

}  // namespace
}  // namespace velmora::boxwright
