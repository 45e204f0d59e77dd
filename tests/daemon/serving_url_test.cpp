/*
 * Checks how a bound host and port become what velmorad tells its user at startup. serving_address
 * gives a URL that always names localhost, the host to connect to when localhost does not reach
 * the bound address, and whether other machines can reach it. serving_lines turns the same facts,
 * with a process id, into the lines printed at start. The cases cover IPv4 and IPv6 loopback,
 * IPv4-mapped addresses, wildcards and routable addresses.
 */
#include "velmora/daemon/startup/serving_url.hpp"

#include <gtest/gtest.h>

namespace velmora::daemon {
namespace {

// The certificate names localhost only: the URL always does, and says where to connect when
// localhost (127.0.0.1 or ::1 to its clients) does not reach the address bound.
TEST(ServingAddress, NamesLocalhostAndTellsWhichHostsOtherMachinesReach) {
  // only_at stays empty wherever localhost already reaches the bound host; an IPv6 host appears in
  // brackets, as a URL host needs.
  struct Case {
    std::string host;
    std::string only_at;
    bool reachable_from_other_machines;
  };
  const Case cases[] = {{"127.0.0.1", "", false},
                        {"127.0.0.2", "127.0.0.2", false},
                        {"127.1.2.3", "127.1.2.3", false},
                        {"::1", "", false},
                        {"localhost", "", false},
                        {"::ffff:127.0.0.1", "", false},
                        {"::ffff:127.0.0.2", "[::ffff:127.0.0.2]", false},
                        {"0.0.0.0", "", true},
                        {"::", "", true},
                        {"192.168.1.4", "192.168.1.4", true},
                        {"fe80::1", "[fe80::1]", true},
                        {"::ffff:10.1.2.3", "[::ffff:10.1.2.3]", true}};
  for (const Case& expected : cases) {
    const ServingAddress serving = serving_address(expected.host, 5000);
    EXPECT_EQ(serving.url, "https://localhost:5000/") << expected.host;
    EXPECT_EQ(serving.only_at, expected.only_at) << expected.host;
    EXPECT_EQ(serving.reachable_from_other_machines, expected.reachable_from_other_machines)
        << expected.host;
  }
}

TEST(ServingLines, WarnWhenOtherMachinesReachTheApiAndSayHowToStopIt) {
  // The process id passed as 42 turns up in the kill hint that ends every case.
  const std::string stop =
      "; SIGINT or SIGTERM stops it (Ctrl+C in its terminal, kill 42 from another)\n";
  const std::string warning =
      "velmorad: warning: --host 0.0.0.0 is no loopback address: the local API is reachable from "
      "other machines (--host 127.0.0.1 keeps it to this one)\n";
  EXPECT_EQ(serving_lines("127.0.0.1", 5000, 42),
            "velmorad: serving the local API on https://localhost:5000/" + stop);
  // The warning line comes before the serving line, and the stop hint still closes it.
  EXPECT_EQ(serving_lines("0.0.0.0", 5000, 42),
            warning + "velmorad: serving the local API on https://localhost:5000/" + stop);
  EXPECT_EQ(serving_lines("192.168.1.4", 5000, 42),
            "velmorad: warning: --host 192.168.1.4 is no loopback address: the local API is "
            "reachable from other machines (--host 127.0.0.1 keeps it to this one)\n"
            "velmorad: serving the local API on https://localhost:5000/ at 192.168.1.4 (its "
            "certificate names localhost only: curl --connect-to "
            "localhost:5000:192.168.1.4:5000)" +
                stop);
  // Another loopback address: no warning, but where to connect.
  EXPECT_EQ(serving_lines("127.0.0.2", 5000, 42),
            "velmorad: serving the local API on https://localhost:5000/ at 127.0.0.2 (its "
            "certificate names localhost only: curl --connect-to "
            "localhost:5000:127.0.0.2:5000)" +
                stop);
}

}  // namespace
}  // namespace velmora::daemon
