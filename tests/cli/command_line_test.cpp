// The client's command line: usage for --help on the client and on every command, status 2 for a
// command line it does not take, and status 1 with a clear message when it has no node to drive
// or no login kept.
#include <gtest/gtest.h>

#include <fstream>

#include "testing/files/scoped_folder.hpp"
#include "testing/processes/client_run.hpp"

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;
using testing::ClientRun;

// Runs the built client binary with VELMORA_FOLDER set to empty, so a folder from the test's
// environment can never select a node.
class ClientCommandLine : public ::testing::Test {
 protected:
  ClientRun velmora(const std::vector<std::string>& args) {
    return testing::run_client(VELMORA_CLIENT_PATH, args, folder_.path() / "runs",
                               {{"VELMORA_FOLDER", ""}});
  }

  // Runs keep their files below this folder; the "velmora-cli-" prefix starts the folder's name.
  testing::ScopedFolder folder_{"velmora-cli-"};
};

// Help for the client and for each command and subcommand must exit 0, print usage on stdout and
// write nothing to stderr.
TEST_F(ClientCommandLine, HelpOfTheClientAndOfEveryCommandGoesToStandardOutput) {
  const std::vector<std::vector<std::string>> helps = {
      {"--help"},          {"login", "--help"},   {"start", "--help"},  {"stop", "--help"},
      {"pause", "--help"}, {"unpause", "--help"}, {"devices", "--help"}, {"friends", "--help"},
      {"friends", "add", "--help"}, {"friends", "remove", "--help"},
      {"friends", "reject", "--help"}, {"friends", "ask", "--help"}, {"requests", "--help"},
      {"send", "--help"},  {"jobs", "--help"},    {"work", "--help"},   {"api", "--help"}};
  for (const auto& args : helps) {
    // For a lone "--help", front and back are the same argument.
    SCOPED_TRACE(args.front() + " " + args.back());
    const ClientRun run = velmora(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("Usage:"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
  // The top-level help must name every command and both global options.
  const ClientRun help = velmora({"--help"});
  for (const char* command : {"login", "start", "stop", "pause", "unpause", "devices", "friends",
                              "requests", "send", "jobs", "work", "api", "--folder", "--json"})
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
}

// Each command line here is refused with status 2, nothing on stdout, and a pointer to --help on
// stderr; the empty line has no command at all.
TEST_F(ClientCommandLine, ACommandLineItDoesNotTakeEndsWithStatusTwo) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"fly"},
      {"login"},                                     // no --user
      {"send", "job"},                               // no --to
      {"send", "job", "--to", "d", "--timeout", "5"},  // --timeout without --wait
      {"send", "job", "--to", "d", "--wait", "--timeout", "soon"},
      {"stop"},                                      // no job
      {"start", "--landing"},                        // a landing control needs its job
      {"friends", "add"},
      {"friends", "befriend", "x"},
      {"api", "GET"},
      {"api", "GET", "getMyUUID"},                   // a route begins with /
      {"api", "G3T", "/getMyUUID"},
      {"jobs", "extra"},
      {"--colour", "jobs"},
  };
  for (const auto& args : refused) {
    std::string line;
    // Joins the arguments with spaces for the trace, so a failing case shows which line it was.
    for (const std::string& arg : args) line += arg + " ";
    SCOPED_TRACE(line);
    const ClientRun run = velmora(args);
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
  }
}

// The node folder exists but holds no velmorad.url, so the client reports that no velmorad serves
// there and how to name another folder.
TEST_F(ClientCommandLine, WithoutANodeOrALoginItSaysWhatToDo) {
  const fs::path node = folder_.path() / "node";
  fs::create_directory(node);
  const ClientRun no_node = velmora({"--folder", node.string(), "jobs"});
  EXPECT_EQ(no_node.status, 1);
  EXPECT_EQ(no_node.err, "velmora: no velmorad serves from " + node.string() +
                             " (it writes velmorad.url there while it serves): start velmorad in "
                             "that folder, or name the node's folder with --folder or "
                             "VELMORA_FOLDER\n");

  // A URL file left by a run that was killed: nothing answers there.
  std::ofstream(node / "velmorad.url") << "https://localhost:1/\n";
  // An empty certificate file beside the URL file.
  std::ofstream(node / "velmorad.crt") << "";
  const ClientRun no_login = velmora({"--folder", node.string(), "--json", "jobs"});
  EXPECT_EQ(no_login.status, 1);
  EXPECT_EQ(no_login.err, "velmora: nobody is logged in on the node in " + node.string() +
                              ": velmora login --user NAME first\n");
  // --json changes nothing for a failure: the message goes to stderr and stdout stays empty.
  EXPECT_EQ(no_login.out, "");

  const ClientRun no_answer = velmora({"--folder", node.string(), "api", "GET", "/backend"});
  EXPECT_EQ(no_answer.status, 1);
  EXPECT_TRUE(no_answer.err.starts_with("velmora: velmorad at https://localhost:1/ (from " +
                                        (node / "velmorad.url").string() + ") gave no answer: "))
      << no_answer.err;

  // A URL file whose URL is not https is refused with its path, before anything is contacted.
  std::ofstream(node / "velmorad.url") << "ftp://localhost:1/\n";
  const ClientRun not_https = velmora({"--folder", node.string(), "api", "GET", "/backend"});
  EXPECT_EQ(not_https.status, 1);
  EXPECT_EQ(not_https.err, "velmora: " + (node / "velmorad.url").string() + " names no https URL\n");
}

}  // namespace
}  // namespace velmora::cli
