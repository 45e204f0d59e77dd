/*
 * Checks parse_command_line on argument lists. Each list yields either ServeOptions, which carry
 * the host, the port and the node settings, or a CommandLineExit, which carries the text to print
 * and an exit status: 2 for usage errors and 0 for help. The helpers put the program name in front
 * and pass a fixed default backend, so each test lists only its options. served and exited pick
 * the expected side of the variant and record a test failure when the other side comes back. The
 * tests cover defaults, repeated options, integer and size reading, usage errors and the layout
 * and content of the help text.
 */
#include "velmora/daemon/startup/command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>


namespace velmora::daemon {
namespace {

// The default backend handed to every parse; the defaults test expects it as backend_url when no
// --backend is given.
constexpr const char* kBackend = "https://api.example/";

// args is taken by value, so the program name goes only into this copy. args.data() then gives the
// argv-style pointer array, and its size counts that name.
std::variant<ServeOptions, CommandLineExit> parse(std::vector<const char*> args) {
  args.insert(args.begin(), "velmorad");
  return parse_command_line(static_cast<int>(args.size()), args.data(), kBackend);
}

// On an exit it records a failure showing the exit text. std::get then throws
// std::bad_variant_access, which ends the test.
ServeOptions served(std::vector<const char*> args) {
  auto result = parse(args);
  if (auto* exit = std::get_if<CommandLineExit>(&result)) ADD_FAILURE() << exit->text;
  return std::get<ServeOptions>(result);
}

// EXPECT rather than ASSERT lets the test go on, but the std::get below still throws if a
// ServeOptions came back.
CommandLineExit exited(std::vector<const char*> args) {
  auto result = parse(args);
  EXPECT_TRUE(std::holds_alternative<CommandLineExit>(result));
  return std::get<CommandLineExit>(result);
}

// The whole NodeSettings is compared with a default-built one that differs only in groups_file,
// friends_file and backend_url, so every other default comes from NodeSettings itself.
TEST(CommandLine, DefaultsServeLocallyWithTheNodeSettings) {
  const ServeOptions options = served({});
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 5000);
  model::NodeSettings expected;
  expected.groups_file = "groups.bin";
  expected.friends_file = "friends.bin";
  expected.backend_url = kBackend;
  EXPECT_EQ(options.settings, expected);
  EXPECT_EQ(options.settings.log_level, "debug");
  EXPECT_EQ(options.settings.log_file, std::nullopt);
  EXPECT_EQ(options.settings.container_query_interval, 5);
}

// For a repeated option the last value wins: --port=6001 overrides -p 6000, and the second --log
// replaces node.log. Both the spaced form and the --name=value form are read.
TEST(CommandLine, TakesEveryOptionTheLastOfARepeatedOneCounting) {
  const ServeOptions options =
      served({"-h", "0.0.0.0", "-p", "6000", "--log-level", "info", "--log", "node.log",
              "--private", "a.key", "--public", "b.key", "--groups", "g.bin", "--friends",
              "f.bin", "--results", "out", "--devpoll", "2", "--filepoll", "7", "--cntrrpoll=9",
              "--backend", "https://other.example", "--port=6001", "--log", "last.log"});
  EXPECT_EQ(options.host, "0.0.0.0");
  EXPECT_EQ(options.port, 6001);
  const model::NodeSettings& settings = options.settings;
  EXPECT_EQ(settings.log_level, "info");
  EXPECT_EQ(settings.log_file, "last.log");
  EXPECT_EQ(settings.priv_key_file, "a.key");
  EXPECT_EQ(settings.pub_key_file, "b.key");
  EXPECT_EQ(settings.groups_file, "g.bin");
  EXPECT_EQ(settings.friends_file, "f.bin");
  EXPECT_EQ(settings.results_folder, "out");
  EXPECT_EQ(settings.device_list_interval, 2);
  EXPECT_EQ(settings.file_query_interval, 7);
  EXPECT_EQ(settings.container_query_interval, 9);
  EXPECT_EQ(settings.backend_url, "https://other.example");
}

// Accepted integer texts include surrounding whitespace, a plus sign, leading zeros and single
// underscores between digits. -1 and the largest int64 read as numbers and only then fail the
// port's range check.
TEST(CommandLine, ReadsIntegersAsDecimalText) {
  const std::pair<const char*, std::int64_t> accepted[] = {
      {"12", 12}, {" 12\t", 12}, {"+3", 3}, {"007", 7}, {"1_000", 1000}};
  for (const auto& [text, value] : accepted)
    EXPECT_EQ(served({"--port", text}).port, value) << text;
  // Read whole, then refused by the range.
  for (const char* text : {"-1", "9223372036854775807"})
    EXPECT_NE(exited({"--port", text}).text.find(std::string(text) + " is not in the range"),
              std::string::npos)
        << text;
  // Each text here fails the integer reading itself: it is empty, a decimal, letters, hex, has a
  // misplaced or doubled underscore, is a bare sign, has an inner space or uses a digit outside
  // ASCII. Each exits with status 2 and the error names '--devpoll'.
  for (const char* text : {"", "1.5", "abc", "0x10", "1__0", "_1", "1_", "+", "1 2", "١"}) {
    const CommandLineExit exit = exited({"--devpoll", text});
    EXPECT_EQ(exit.status, 2) << text;
    EXPECT_NE(exit.text.find("Error: Invalid value for '--devpoll': '" + std::string(text) +
                             "' is not a valid integer."),
              std::string::npos)
        << exit.text;
  }
  // A value beyond int64 still gives an error that names the option by both its long and its short
  // name.
  EXPECT_NE(exited({"-p", "99999999999999999999"}).text.find("'--port' / '-p'"),
            std::string::npos);
}

// A bare number is bytes, and k, m or g in either case multiply by 1024, 1024^2 or 1024^3; spaces
// around the text are allowed. The default, 10 << 30, is 10g.
TEST(CommandLine, ReadsSizesAsBytesOrWithASuffixOfPowersOf1024) {
  EXPECT_EQ(served({}).settings.job_images, std::uint64_t{10} << 30);
  const std::pair<const char*, std::uint64_t> accepted[] = {
      {"0", 0},           {"123", 123},       {"1k", 1024},
      {" 2M ", 2 << 20},  {"3g", 3ull << 30}, {"17179869183G", 17179869183ull << 30}};
  for (const auto& [text, value] : accepted)
    EXPECT_EQ(served({"--job-images", text}).settings.job_images, value) << text;
  // These are refused: negatives, a number or suffix alone, fractions, t, two-letter suffixes, an
  // inner space, hex, and anything past 2^64 - 1. 17179869184 is 2^34, so 17179869184g is 2^64,
  // one more than fits; 17179869183g above is the largest g value accepted.
  for (const char* text : {"-1", "-1g", "", "g", "1.5g", "1t", "1gb", "ten", "1 g", "0x10",
                           "17179869184g", "18446744073709551616"}) {
    const CommandLineExit exit = exited({"--job-images", text});
    EXPECT_EQ(exit.status, 2) << text;
    EXPECT_NE(exit.text.find("Error: Invalid value for '--job-images': '" + std::string(text) +
                             "' is not a size: bytes, or a number with k, m or g."),
              std::string::npos)
        << exit.text;
  }
}

// Each usage error exits with status 2 and text that begins with the usage line. Log levels match
// case-sensitively, poll periods must lie in 1..1000000000, ports in 0..65535, and --backend needs
// an http or https URL with a host.
TEST(CommandLine, RefusesWhatItDoesNotKnowWithUsageErrors) {
  const std::pair<std::vector<const char*>, const char*> cases[] = {
      {{"--log-level", "INFO"}, "Error: Invalid value for '--log-level': 'INFO' is not one of"},
      {{"--log-level", "verbose"}, "is not one of 'all', 'debug',"},
      {{"--verbose"}, "Error: No such option: --verbose"},
      {{"serve"}, "Error: Got unexpected extra argument (serve)"},
      {{"--port"}, "Error: Option '--port' requires an argument."},
      {{"--port", "x", "--devpoll", "1"}, "'x' is not a valid integer."},
      // Poll periods the node would refuse at the login.
      {{"--devpoll", "0"}, "Error: Invalid value for '--devpoll': 0 is not in the range "
                           "1<=x<=1000000000."},
      {{"--filepoll", "-3"}, "Error: Invalid value for '--filepoll': -3 is not in the range"},
      {{"--cntrrpoll", "1000000001"}, "'--cntrrpoll': 1000000001 is not in the range"},
      // What the start would find only later.
      {{"--port", "70000"}, "Error: Invalid value for '--port' / '-p': 70000 is not in the range "
                            "0<=x<=65535."},
      {{"-p", "-1"}, "Error: Invalid value for '--port' / '-p': -1 is not in the range"},
      {{"--backend", "not-a-url"}, "Error: Invalid value for '--backend': 'not-a-url' is not an "
                                   "http(s) URL."},
      {{"--backend", "ftp://files.example/"}, "'ftp://files.example/' is not an http(s) URL."},
      {{"--backend", "https://"}, "'https://' is not an http(s) URL."},
      {{"--backend", "http://:80/"}, "'http://:80/' is not an http(s) URL."},
  };
  for (const auto& [args, message] : cases) {
    const CommandLineExit exit = exited(args);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.text.starts_with("Usage: velmorad [OPTIONS]\n")) << exit.text;
    EXPECT_NE(exit.text.find(message), std::string::npos) << exit.text;
  }
  // Each listed log level is taken exactly as given, in lower case.
  for (const char* level : {"all", "debug", "info", "warning", "error", "critical", "none"})
    EXPECT_EQ(served({"--log-level", level}).settings.log_level, level);
  // Both ends of the port range are accepted.
  for (const char* port : {"0", "65535"}) EXPECT_EQ(served({"-p", port}).port, std::stoi(port));
  // The scheme matches in any case and user info before the host is allowed; the URL is kept as
  // written.
  for (const char* url : {"http://127.0.0.1:8080", "HTTPS://api.example/v1", "https://u@host/"})
    EXPECT_EQ(served({"--backend", url}).settings.backend_url, url);

  // A default backend that is no URL is named as the default.
  const char* args[] = {"velmorad"};
  // With only the program name the default backend is checked too, and its error says the bad
  // value is the default, taken from VELMORA_API_AUDIENCE.
  const auto from_default = parse_command_line(1, args, "velmora-api");
  ASSERT_TRUE(std::holds_alternative<CommandLineExit>(from_default));
  EXPECT_NE(std::get<CommandLineExit>(from_default)
                .text.find("'velmora-api' is not an http(s) URL, and it is the default, "
                           "VELMORA_API_AUDIENCE's value."),
            std::string::npos);
}

// --help wins even after an invalid --port value and exits with status 0. Each expected fragment
// must be found at or after the previous match, so the loop checks their order as well as their
// presence.
TEST(CommandLine, HelpListsTheOptionsInOrder) {
  const CommandLineExit help = exited({"--port", "nonsense", "--help"});
  EXPECT_EQ(help.status, 0);
  std::size_t at = 0;
  for (const char* line :
       {"Usage: velmorad [OPTIONS]", "-h, --host TEXT", "The interface to bind to.",
        "-p, --port INTEGER", "The port to bind to.",
        "--log-level [all|debug|info|warning|error|critical|none]\n",
        "--log <file>", "Log activity to <file>", "--private <file>",
        "Find or store private key at <file>", "--public <file>", "--groups <file>",
        "Read and store groups info at <file>", "--friends <file>", "--results <dir>",
        "Store job results in <dir>", "--devpoll <secs>",
        "Number of seconds between device list updates", "--filepoll <secs>",
        "--cntrrpoll <secs>", "Number of seconds between container queries", "--backend <URL>",
        "Point the middleware at this backend url", "--job-images <size>",
        "Disk the images of friends' jobs may hold", "--help", "Show this message and exit.",
        "Environment:", "VELMORA_IDP_DOMAIN", "VELMORA_API_AUDIENCE", "VELMORA_CA_FILE",
        "DOCKER_HOST"}) {
    // The search starts at the previous match, not past it, so two fragments that begin at the
    // same place both match.
    const std::size_t found = help.text.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << help.text;
    at = found;
  }
  // -h means --host, not help, so without a value it is a usage error.
  EXPECT_EQ(exited({"-h"}).status, 2);  // "-h" is the host and wants a value

  // Each option's and variable's default, on the lines of its entry (words compared across
  // wrapped lines); no line past column 79.
  const auto words = [](std::string_view text) {
    // Collapses each run of spaces and newlines into one space, so help text wrapped over several
    // lines compares equal to the same words on one line; for example "a\n   b" becomes "a b". A
    // run at the start adds nothing while joined is empty.
    std::string joined;
    for (char c : text) {
      if (c != ' ' && c != '\n') joined += c;
      else if (!joined.empty() && joined.back() != ' ') joined += ' ';
    }
    return joined;
  };
  const std::string flowed = words(help.text);
  // Each entry must appear in the flowed text. The entries are only the tails of descriptions, so
  // where the help wraps does not matter.
  for (const char* entry :
       {"The interface to bind to. [default: 127.0.0.1]", "The port to bind to. [default: 5000]",
        "The least level of the log lines written. [default: debug]",
        "<file> [default: standard error]", "[default: priv.key]", "[default: pub.key]",
        "[default: groups.bin]", "[default: friends.bin]", "[default: results]",
        "updates [default: 1]", "file queries [default: 1]", "container queries [default: 5]",
        "url [default: VELMORA_API_AUDIENCE]", "has ended [default: 10g]", "VELMORA_IDP_DOMAIN", "[default: login.velmora.net]",
        "[default: https://api.velmora.net]", "[default: none]",
        "DOCKER_HOST The container engine that runs friends' jobs. [default: "
        "unix:///var/run/docker.sock]"})
    EXPECT_NE(flowed.find(words(entry)), std::string::npos) << entry << "\n" << help.text;
  // Each printed line of the help, before any flowing, must be at most 79 characters long.
  std::istringstream lines(help.text);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

}  // namespace
}  // namespace velmora::daemon
