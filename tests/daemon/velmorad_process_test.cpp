// velmorad as a user runs it: start, serve, log in, stop, and the ways a start fails.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "testing/eventually.hpp"
#include "testing/fakes/fake_identity_provider.hpp"
#include "testing/fakes/token_minter.hpp"
#include "testing/files/file_tree.hpp"
#include "testing/files/scoped_folder.hpp"
#include "testing/network/background_server.hpp"
#include "testing/network/https_client.hpp"
#include "testing/network/tls_certificate.hpp"
#include "testing/processes/child_process.hpp"
#include "testing/processes/fakes_process.hpp"
#include "velmora/utils/result_json.hpp"
#include "velmora/utils/value.hpp"

namespace velmora::daemon {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kAudience = "https://api.velmora.test";

class Velmorad : public ::testing::Test {
 protected:
  Velmorad() { fs::create_directory(work_); }

  // velmorad with args in the working folder, trusting ca_file, its identity provider at
  // idp_domain, with extra_environment besides.
  std::unique_ptr<testing::ChildProcess> start(
      std::vector<std::string> args, const std::string& idp_domain,
      const std::string& ca_file = "",
      const std::map<std::string, std::string>& extra_environment = {}) {
    // Each setting the daemon reads from its environment is given here: the provider's domain, the
    // certificate it trusts for the provider (the test's own "idp" certificate unless ca_file
    // names another), the audience its tokens must carry, and no proxy for local addresses.
    std::map<std::string, std::string> environment{
        {"VELMORA_IDP_DOMAIN", idp_domain},
        {"VELMORA_CA_FILE", ca_file.empty() ? tls_.cert.string() : ca_file},
        {"VELMORA_API_AUDIENCE", kAudience},
        {"no_proxy", "127.0.0.1,localhost"},
        {"NO_PROXY", "127.0.0.1,localhost"}};
    // std::map::insert keeps an existing key, so extra_environment can only add variables, never
    // replace the five above.
    environment.insert(extra_environment.begin(), extra_environment.end());
    // The child runs with work_ as its working folder, which is where its certificate, key, lock
    // and url files are looked for.
    return std::make_unique<testing::ChildProcess>(VELMORAD_PATH, args, work_, environment);
  }

  // A client of velmorad's API, verifying the certificate it wrote.
  std::unique_ptr<httplib::SSLClient> api_client(int port) const {
    // A fresh client each call, so a certificate rewritten between calls is read again;
    // "localhost" is the name the served certificate is checked against.
    return testing::https_client("localhost", port, work_ / "velmorad.crt");
  }
  httplib::Result authenticate(int port, const std::string& access_token,
                               const std::string& refresh_token) const {
    return api_client(port)->Post(
        "/authenticate", {{"Authorization", "Bearer " + access_token}},
        utils::Value{{"refresh_token", refresh_token}}.dump(), "application/json");
  }
  // /getMyName is reached only past the token guard, so its status tells whether the guard let the
  // token through.
  httplib::Result guarded(int port, const std::string& access_token) const {
    return api_client(port)->Get("/getMyName", {{"Authorization", "Bearer " + access_token}});
  }

  // Sorted names, so that two listings compare equal whatever order the directory yields.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // GET path over HTTPS, verified against the certificate velmorad wrote, once it answers.
  httplib::Result get_when_served(testing::ChildProcess& velmorad, int port,
                                  const std::string& path) {
    // The loop ends at the deadline or as soon as the child exits, so a daemon that dies at start
    // fails the test at once instead of after a minute.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && velmorad.running()) {
      // The client is built from velmorad.crt, so requests wait until the daemon has written its
      // files, with the key as the sign.
      if (fs::exists(work_ / "velmorad.key")) {
        // A result that converts to true means an answer came, whatever its status; only failed
        // connections are retried.
        if (httplib::Result result = api_client(port)->Get(path)) return result;
      }
      std::this_thread::sleep_for(20ms);
    }
    // A connection error converts to false, which the callers' ASSERT_TRUE reports together with
    // the child's standard error.
    return httplib::Result(nullptr, httplib::Error::Connection);
  }

  // Members start in declaration order: work_ needs folder_, and idp_ serves with tls_, so this
  // order is required; the constructor body then creates work_.
  testing::ScopedFolder folder_;
  fs::path work_ = folder_.path() / "work";
  testing::TlsFiles tls_ = testing::make_self_signed_certificate(folder_.path(), "idp");
  testing::FakeIdentityProvider idp_{tls_};
  // A free port chosen in advance so the test can name it in --port and in the messages it
  // expects.
  int port_ = testing::unused_tcp_port();
};

TEST_F(Velmorad, ServesUntilInterruptedAndRemovesItsFiles) {
  const auto velmorad = start({"--port", std::to_string(port_), "--backend", "https://b.example/"},
                              idp_.domain());
  // /backend answers without a token and echoes the --backend value, which makes it the readiness
  // probe used throughout.
  const httplib::Result backend = get_when_served(*velmorad, port_, "/backend");
  ASSERT_TRUE(backend) << velmorad->standard_error();
  EXPECT_EQ(backend->body, "https://b.example/");
  // No login has happened, so the guard answers 500 with the unauthenticated result rather than a
  // 401.
  const httplib::Result guarded = get_when_served(*velmorad, port_, "/getMyUUID");
  EXPECT_EQ(guarded->status, 500);
  EXPECT_EQ(guarded->body, utils::string_to_result_json(false, -1, "User unauthenticated"));
  // The single request to the provider is the key-set fetch at start; serving and refusing made
  // none.
  EXPECT_EQ(idp_.server().requests().size(), 1u);

  // The address its certificate names, and how to stop it from its terminal or another.
  EXPECT_TRUE(velmorad->wrote_error_line(
      "velmorad: serving the local API on https://localhost:" + std::to_string(port_) +
      "/; SIGINT or SIGTERM stops it (Ctrl+C in its terminal, kill " +
      std::to_string(velmorad->pid()) + " from another)"))
      << velmorad->standard_error();
  // A loopback address and clean start produce no warning line at all.
  EXPECT_EQ(velmorad->standard_error().find("warning"), std::string::npos);
  // Where it serves, for the command-line client, beside the certificate; readable by anyone.
  EXPECT_EQ(testing::file_content(work_ / "velmorad.url"),
            "https://localhost:" + std::to_string(port_) + "/\n");
  // Masking with perms::all drops the type bits; the expected set is 0644.
  EXPECT_EQ(fs::status(work_ / "velmorad.url").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  velmorad->send_signal(SIGINT);
  EXPECT_EQ(velmorad->wait_for_exit(), 0) << velmorad->standard_error();
  // After SIGINT it exits 0 and removes everything it wrote, leaving work_ empty.
  EXPECT_TRUE(files().empty());
  // The guarded call before login shows up in standard error with this message.
  EXPECT_NE(velmorad->standard_error().find("Endpoint called before model construction"),
            std::string::npos);
}

// A second start in a folder a velmorad serves from ends at once, whichever port it asks for, and
// takes nothing of the first one's.
TEST_F(Velmorad, ASecondStartInAHeldFolderLeavesTheFirstServing) {
  const auto first = start({"--port", std::to_string(port_)}, idp_.domain());
  ASSERT_TRUE(get_when_served(*first, port_, "/backend")) << first->standard_error();
  // If stat fails the EXPECT records it and a zeroed st_ino comes back, which then fails the later
  // comparison.
  const auto inode = [this](const char* name) {
    struct stat info {};
    EXPECT_EQ(::stat((work_ / name).c_str(), &info), 0) << name;
    return info.st_ino;
  };
  const auto certificate = testing::file_content(work_ / "velmorad.crt");
  const auto key = testing::file_content(work_ / "velmorad.key");
  // The inode shows whether the key was rewritten in place or replaced, which equal contents alone
  // would not reveal.
  const auto key_written = inode("velmorad.key");
  // The lock file holds the first daemon's pid followed by one newline, which the message check
  // strips with substr.
  const std::string pid = testing::file_content(work_ / "velmorad.lock");
  ASSERT_FALSE(pid.empty());
  const std::vector<std::string> held = files();

  // Through another name of the folder, so that its output goes to files of its own.
  const fs::path same_folder = folder_.path() / "same-work";
  fs::create_directory_symlink(work_, same_folder);
  // Both the served port and port 0 must be refused, so the folder's lock is what stops the second
  // start, not a bind failure.
  for (const std::string& port : {std::to_string(port_), std::string("0")}) {
    auto second = std::make_unique<testing::ChildProcess>(
        VELMORAD_PATH, std::vector<std::string>{"--port", port}, same_folder,
        std::map<std::string, std::string>{{"VELMORA_IDP_DOMAIN", idp_.domain()},
                                           {"VELMORA_CA_FILE", tls_.cert.string()},
                                           {"VELMORA_API_AUDIENCE", kAudience}});
    // Exit status 1 for a held folder, unlike the 2 given for command-line errors.
    EXPECT_EQ(second->wait_for_exit(), 1) << port;
    EXPECT_TRUE(second->wrote_error_line(
        "velmorad: another velmorad serves from this folder (pid " + pid.substr(0, pid.size() - 1) +
        ")"))
        << second->standard_error();
    // Same names, same certificate and key bytes, same key inode: the second start neither added,
    // rewrote nor removed a file.
    EXPECT_EQ(files(), held);
    EXPECT_EQ(testing::file_content(work_ / "velmorad.crt"), certificate);
    EXPECT_EQ(testing::file_content(work_ / "velmorad.key"), key);
    EXPECT_EQ(inode("velmorad.key"), key_written);
    // The first daemon still answers with the certificate it wrote before the second start.
    const httplib::Result served = api_client(port_)->Get("/backend");  // verified as before
    ASSERT_TRUE(served) << port;
    EXPECT_EQ(served->status, 200);
  }
  // The key set was fetched by the first start only.
  EXPECT_EQ(idp_.server().requests().size(), 1u);

  first->send_signal(SIGINT);
  EXPECT_EQ(first->wait_for_exit(), 0) << first->standard_error();
  EXPECT_TRUE(files().empty());
  // A clean exit after the refused starts gives no "at exit" warning, so every file it wrote was
  // still its own.
  EXPECT_EQ(first->standard_error().find("at exit"), std::string::npos) << first->standard_error();
}

// At exit it removes the files it wrote, and leaves alone what has taken their names since.
TEST_F(Velmorad, RemovesOnlyTheFilesItWroteAndWarnsOfTheRest) {
  const auto velmorad = start({"--port", std::to_string(port_)}, idp_.domain());
  ASSERT_TRUE(get_when_served(*velmorad, port_, "/backend")) << velmorad->standard_error();
  // The certificate is deleted while it serves, to see the exit cope with a file already gone.
  fs::remove(work_ / "velmorad.crt");
  // Renamed over it, so that the new file cannot take the freed inode of the old one.
  std::ofstream(work_ / "other.key") << "another's";
  // The key name now points to a different inode with other content, which the daemon must leave
  // untouched.
  fs::rename(work_ / "other.key", work_ / "velmorad.key");
  velmorad->send_signal(SIGINT);
  EXPECT_EQ(velmorad->wait_for_exit(), 0) << velmorad->standard_error();
  // Only the foreign key survives; the daemon's url and lock files were removed as usual.
  EXPECT_EQ(files(), std::vector<std::string>{"velmorad.key"});
  EXPECT_EQ(testing::file_content(work_ / "velmorad.key"), "another's");
  const std::string warning = "velmorad: warning: " + work_.string();
  EXPECT_TRUE(velmorad->wrote_error_line(
      warning + "/velmorad.key is no longer the file written at start: left in place"))
      << velmorad->standard_error();
  EXPECT_TRUE(
      velmorad->wrote_error_line(warning + "/velmorad.crt was gone at exit: nothing to remove"))
      << velmorad->standard_error();
  // The warnings are the daemon's own sentences, with no raw "Errno" exception text in standard
  // error.
  EXPECT_EQ(velmorad->standard_error().find("Errno"), std::string::npos);
}

// On every interface it says that other machines reach it, and names an address that its
// certificate verifies.
TEST_F(Velmorad, WarnsWhenServingBeyondThisMachine) {
  const auto velmorad = start({"--host", "0.0.0.0", "--port", std::to_string(port_)},
                              idp_.domain());
  const httplib::Result served = get_when_served(*velmorad, port_, "/backend");
  ASSERT_TRUE(served) << velmorad->standard_error();
  EXPECT_EQ(served->status, 200);
  EXPECT_TRUE(velmorad->wrote_error_line(
      "velmorad: warning: --host 0.0.0.0 is no loopback address: the local API is reachable from "
      "other machines (--host 127.0.0.1 keeps it to this one)"))
      << velmorad->standard_error();
  // Even when bound to every interface the announced address stays localhost, the name the
  // certificate verifies.
  EXPECT_NE(velmorad->standard_error().find("velmorad: serving the local API on https://localhost:" +
                                            std::to_string(port_) + "/; "),
            std::string::npos)
      << velmorad->standard_error();
  // SIGTERM stops it as cleanly as SIGINT, with status 0.
  velmorad->send_signal(SIGTERM);
  EXPECT_EQ(velmorad->wait_for_exit(), 0) << velmorad->standard_error();
}

TEST_F(Velmorad, ExitsWhenThePortIsTaken) {
  // Held the way a second server would hold it, port sharing allowed on its side.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // setsockopt takes a pointer to an int flag; 1 turns port sharing on for the holder socket.
  int yes = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  // Bound on loopback, the address velmorad listens on by default, so its bind meets the listening
  // holder.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 5), 0);

  // The short -p is the same option as --port.
  const auto velmorad = start({"-p", std::to_string(port_)}, idp_.domain());
  EXPECT_EQ(velmorad->wait_for_exit(), 1);
  EXPECT_TRUE(velmorad->wrote_error_line(
      "velmorad: cannot listen on 127.0.0.1 port " + std::to_string(port_) +
      ": Address already in use (--host and --port choose where it serves; --port 0 takes a free "
      "port)"))
      << velmorad->standard_error();
  // A failed listen leaves no files behind, so the daemon binds before writing any.
  EXPECT_TRUE(files().empty());
  ::close(holder);
}

// Errors a start can find at once end it before the key set is fetched, and before any file is
// written.
TEST_F(Velmorad, RefusesABadStartBeforeAnythingElse) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 2 marks a command line that does not parse, with the help hint; status 1 marks a log
  // file that cannot be opened.
  const Case cases[] = {
      {{"--port", "abc"}, 2,
       "Error: Invalid value for '--port' / '-p': 'abc' is not a valid integer."},
      {{"--port", "70000"}, 2,
       "Error: Invalid value for '--port' / '-p': 70000 is not in the range 0<=x<=65535."},
      {{"-p", "-1"}, 2,
       "Error: Invalid value for '--port' / '-p': -1 is not in the range 0<=x<=65535."},
      {{"--backend", "not-a-url"}, 2,
       "Error: Invalid value for '--backend': 'not-a-url' is not an http(s) URL."},
      {{"--log-level", "INFO"}, 2, "Error: Invalid value for '--log-level': 'INFO' is not one of"},
      {{"--cntrrpoll", "1.5"}, 2, "'1.5' is not a valid integer."},
      {{"--devpoll", "0"}, 2, "'--devpoll': 0 is not in the range"},
      {{"--nothing"}, 2, "Error: No such option: --nothing"},
      {{"--job-slots", "0"}, 2, "Error: Invalid value for '--job-slots': 0 is not in the range"},
      {{"--job-memory", "2x"}, 2, "Error: Invalid value for '--job-memory': '2x' is not a size"},
      {{"--log", "missing/node.log"}, 1,
       "velmorad: cannot open the log file missing/node.log for appending: No such file or "
       "directory"},
      {{"--log", "."}, 1, "velmorad: cannot open the log file . for appending: Is a directory"},
  };
  for (const Case& bad : cases) {
    const auto velmorad = start(bad.args, idp_.domain());
    EXPECT_EQ(velmorad->wait_for_exit(), bad.status) << bad.args.front();
    const std::string error = velmorad->standard_error();
    EXPECT_NE(error.find(bad.message), std::string::npos) << error;
    // Only the parse errors end with the pointer to --help; log-file failures do not.
    if (bad.status == 2) {
      EXPECT_NE(error.find("Try 'velmorad --help' for help."), std::string::npos);
    }
    // Every bad start is refused before any file is written in work_.
    EXPECT_TRUE(files().empty()) << error;
  }
  // An unused port as the provider's domain proves --help answers without fetching the key set.
  const auto help = start({"--help"}, "127.0.0.1:" + std::to_string(testing::unused_tcp_port()));
  EXPECT_EQ(help->wait_for_exit(), 0);
  EXPECT_NE(help->standard_output().find("--cntrrpoll <secs>"), std::string::npos);
  // The command line and the log file are checked before the key set is fetched.
  EXPECT_TRUE(idp_.server().requests().empty());
}

TEST_F(Velmorad, DoesNotStartWithoutAKeySet) {
  // Each body is served with status 200, so each message comes from parsing the key set, not from
  // fetching it.
  const std::pair<std::string, const char*> broken[] = {
      {"not JSON", "velmorad: cannot load the identity provider's key set"},
      {R"({"kid": "a"})", "'keys'"},
      {R"({"keys": [{"kty": "RSA"}]})", "'kid'"}};
  for (const auto& [body, message] : broken) {
    // Scripted again each round, so each start fetches the next broken body.
    idp_.server().script(testing::FakeIdentityProvider::kKeySetPath, {200, body});
    const auto velmorad = start({"--port", std::to_string(port_)}, idp_.domain());
    EXPECT_EQ(velmorad->wait_for_exit(), 1);
    EXPECT_NE(velmorad->standard_error().find(message), std::string::npos)
        << velmorad->standard_error();
    EXPECT_TRUE(files().empty());
  }
  // The message says which setting points at the provider.
  const std::string nobody = "127.0.0.1:" + std::to_string(testing::unused_tcp_port());
  // No arguments at all: the only failure left is the unreachable provider.
  const auto unreachable = start({}, nobody);
  EXPECT_EQ(unreachable->wait_for_exit(), 1);
  EXPECT_NE(unreachable->standard_error().find(
                "velmorad: cannot load the identity provider's key set from VELMORA_IDP_DOMAIN=" +
                nobody + ": "),
            std::string::npos)
      << unreachable->standard_error();
  // And how to try it without an account.
  EXPECT_TRUE(unreachable->wrote_error_line(
      "velmorad: to try it without an account, the test kit's fakes serve an identity provider: "
      "eval \"$(<checkout>/build/testing/fake_backend --env)\" sets VELMORA_IDP_DOMAIN, "
      "VELMORA_API_AUDIENCE and VELMORA_CA_FILE in this shell"))
      << unreachable->standard_error();
  // None of the refused starts, broken or unreachable, left a file.
  EXPECT_TRUE(files().empty());
}

// The fakes a user starts by hand print their usage when asked, and with a bad command line,
// before they serve anything.
TEST_F(Velmorad, TheFakesPrintTheirUsageForHelpAndABadCommandLine) {
  // The common start of the usage text, checked on standard output for help and on standard error
  // after a bad command line.
  const std::string usage_start = "Usage: fake_backend [--env] [refresh-token";
  for (const char* help : {"-h", "--help"}) {
    // The help flag is honoured even after a complete --user name and refresh token.
    testing::ChildProcess fakes(FAKE_BACKEND_PATH, {"--user", "ada", "r", help}, work_);
    EXPECT_EQ(fakes.wait_for_exit(), 0) << help;
    EXPECT_TRUE(fakes.standard_output().starts_with(usage_start)) << fakes.standard_output();
  }
  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{"--port", "1"}, "fake_backend: unknown option --port"},
      {{"refresh", "-x"}, "fake_backend: unknown option -x"},
      {{"a", "b", "c", "d"}, "fake_backend: unexpected argument d"},
      {{"--user", "ada"}, "fake_backend: --user needs a name and a refresh token"},
      {{"--user", "ada", "r", "stray"}, "fake_backend: unexpected argument stray"},
      {{"--record"}, "fake_backend: --record needs a folder"}};
  for (const auto& [args, why] : bad) {
    testing::ChildProcess fakes(FAKE_BACKEND_PATH, args, work_);
    // Exit 2 for a bad command line, the reason line first and the usage after it, with standard
    // output left empty.
    EXPECT_EQ(fakes.wait_for_exit(), 2) << why;
    EXPECT_TRUE(fakes.standard_error().starts_with(why + "\n" + usage_start))
        << fakes.standard_error();
    EXPECT_TRUE(fakes.standard_output().empty()) << fakes.standard_output();
  }
}

TEST_F(Velmorad, LogsInWithAFrontEndsTokensAndKeepsTheNodeForItsFirstAccount) {
  fs::create_directory(folder_.path() / "fakes");
  // The fakes run as their own process in their own folder, serving a backend and an identity
  // provider for the users ada and bob.
  const testing::FakesProcess fakes(FAKE_BACKEND_PATH, {"ada", "bob"}, folder_.path() / "fakes");
  // sign_in gives an access token and a refresh token for that user and audience, as a front end
  // would hold them.
  const auto [ada_access, ada_refresh] = fakes.sign_in("ada", kAudience);
  const auto [bob_access, bob_refresh] = fakes.sign_in("bob", kAudience);
  const std::string success = utils::string_to_result_json(true, 0, "success");
  const std::vector<std::string> args = {"--port", std::to_string(port_), "--backend",
                                         fakes.backend_url()};
  const std::string& idp_domain = fakes.node_environment().at("VELMORA_IDP_DOMAIN");
  const std::string& ca_file = fakes.node_environment().at("VELMORA_CA_FILE");

  // The daemon trusts the fakes' certificate and provider instead of the test's own.
  auto velmorad = start(args, idp_domain, ca_file);
  ASSERT_TRUE(get_when_served(*velmorad, port_, "/backend")) << velmorad->standard_error();
  const httplib::Result login = authenticate(port_, ada_access, ada_refresh);
  ASSERT_TRUE(login);
  EXPECT_EQ(login->body, success) << velmorad->standard_error();
  // Past the guard for ada; bob's token is refused there, and so is bob's login.
  const httplib::Result passed = guarded(port_, ada_access);
  ASSERT_TRUE(passed);
  // Only the guard's verdict is checked: anything but 401 or 403, and not the unauthenticated
  // answer.
  EXPECT_NE(passed->status, 401);
  EXPECT_NE(passed->status, 403);
  EXPECT_NE(passed->body, utils::string_to_result_json(false, -1, "User unauthenticated"));
  // Once ada owns the node, bob's valid token is refused with 403, and his login is refused as
  // well.
  EXPECT_EQ(guarded(port_, bob_access)->status, 403);
  EXPECT_EQ(authenticate(port_, bob_access, bob_refresh)->body,
            utils::string_to_result_json(false, -1, "User is already authenticated"));
  velmorad->send_signal(SIGINT);
  EXPECT_EQ(velmorad->wait_for_exit(), 0) << velmorad->standard_error();
  // Exit removes the key but keeps owner.json, which carries the account across restarts.
  EXPECT_FALSE(fs::exists(work_ / "velmorad.key"));
  EXPECT_TRUE(fs::exists(work_ / "owner.json"));

  // Started again over the same folder, the node is still ada's.
  velmorad = start(args, idp_domain, ca_file);
  ASSERT_TRUE(get_when_served(*velmorad, port_, "/backend")) << velmorad->standard_error();
  // A fresh start on the same folder refuses bob's login with a message that the node belongs to
  // another account.
  const httplib::Result refused = authenticate(port_, bob_access, bob_refresh);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->body.find("belong to another account"), std::string::npos) << refused->body;
  // The owner can log in again on the restarted daemon.
  EXPECT_EQ(authenticate(port_, ada_access, ada_refresh)->body, success);
  velmorad->send_signal(SIGTERM);
  EXPECT_EQ(velmorad->wait_for_exit(), 0) << velmorad->standard_error();
}

// With a node object built, a request still under way does not hold the exit beyond its grace.
TEST_F(Velmorad, EndsWithinItsGraceWhileARequestIsStillUnderWay) {
  // The refresh token the login below sends, mapped to an access token of ada.
  idp_.set_refresh_token("refresh-1", "access-1");
  idp_.set_user("access-1", "ada");
  const testing::TokenMinter minter;
  const std::string token = minter.rs256(testing::TokenMinter::claims(idp_.domain(), kAudience));
  // The extra "typ" header makes this token's text differ from token, so the guard must look it up
  // with the provider.
  const std::string held_token =
      minter.rs256(testing::TokenMinter::claims(idp_.domain(), kAudience), {{"typ", "at+jwt"}});
  idp_.set_user(token, "ada");
  idp_.set_user(held_token, "ada");
  // The cut-off exit leaves the serving threads unjoined on purpose: no leak for ThreadSanitizer.
  const char* sanitizer_options = std::getenv("TSAN_OPTIONS");
  // TSAN_OPTIONS is absent from the base environment, so insert adds it, keeping any options
  // already set.
  const auto velmorad =
      start({"--port", std::to_string(port_)}, idp_.domain(), "",
            {{"TSAN_OPTIONS", std::string(sanitizer_options ? sanitizer_options : "") +
                                  " report_thread_leaks=0"}});
  ASSERT_TRUE(get_when_served(*velmorad, port_, "/backend")) << velmorad->standard_error();
  // After this login a node object exists, which is the state the exit is tested in.
  ASSERT_EQ(authenticate(port_, token, "refresh-1")->body,
            utils::string_to_result_json(true, 0, "success"))
      << velmorad->standard_error();

  // The guard's lookup of a new token waits on the provider until the test lets it go.
  idp_.server().hold("/userinfo");
  // The count before the request, so the wait below sees this request's own lookup.
  const int lookups = idp_.server().calls("/userinfo");
  // The request's result is ignored; the thread stays blocked until the lookup is released or its
  // connection drops.
  std::thread request([&] { guarded(port_, held_token); });
  // SIGTERM is sent only once the lookup is held at the provider, so a request is surely under
  // way.
  ASSERT_TRUE(testing::eventually([&] { return idp_.server().calls("/userinfo") > lookups; }));
  velmorad->send_signal(SIGTERM);
  // Well inside the lookup's own time limit of a minute.
  EXPECT_EQ(velmorad->wait_for_exit(45s), 0) << velmorad->standard_error();
  // The daemon says in standard error that it cut the held request off.
  EXPECT_NE(velmorad->standard_error().find("Requests still under way at exit are cut off"),
            std::string::npos)
      << velmorad->standard_error();
  // The cut-off exit still removes the certificate and the key.
  EXPECT_FALSE(fs::exists(work_ / "velmorad.crt"));
  EXPECT_FALSE(fs::exists(work_ / "velmorad.key"));
  // Released before joining, so the fake server's held handler ends and the request thread can
  // finish.
  idp_.server().release("/userinfo");
  request.join();
}

}  // namespace
}  // namespace velmora::daemon
