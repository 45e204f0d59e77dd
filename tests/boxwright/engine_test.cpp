// The engine client against the real Docker engine of the environment (scripts/start-dockerd).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "testing/engine_janitor.hpp"
#include "testing/eventually.hpp"
#include "testing/files/job_folder.hpp"
#include "testing/files/scoped_folder.hpp"
#include "testing/files/tar_reader.hpp"
#include "velmora/boxwright/engine/engine_client.hpp"
#include "velmora/boxwright/engine/engine_error.hpp"
#include "velmora/boxwright/engine_probe.hpp"
#include "velmora/utils/error.hpp"

namespace velmora::boxwright::engine {
namespace {

using testing::eventually;
using utils::Value;

// Two random_device draws make the suffix, so names from runs sharing one engine are unlikely to
// collide.
std::string unique_name(std::string_view prefix) {
  std::random_device random;
  return std::string(prefix) + std::to_string(random()) + std::to_string(random());
}

class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test needs a live engine; without one it stops here rather than partway through a
    // call.
    ASSERT_TRUE(is_awake()) << "no Docker engine answers at DOCKER_HOST; scripts/test starts one "
                               "(scripts/start-dockerd)";
  }

  // Builds an image of busybox and steps, recorded for removal.
  std::string build(std::string_view steps, const std::string& tag = "") {
    // The steps are appended as raw lines after kBusyboxBase, the start of every test Dockerfile.
    const auto job =
        testing::make_job_folder(std::string(testing::kBusyboxBase) + std::string(steps));
    // nocache makes every step run, and forcerm asks the engine to remove intermediate containers
    // even when a step fails; the janitor returns the id it records.
    BuildResult built =
        client_.build_image(job.path(), {.tag = tag, .forcerm = true, .nocache = true});
    return janitor_.image(built.image_id);
  }

  // The container's log, gathered through the streaming call.
  std::string logs_of(const std::string& container, LogStreams streams = {}) {
    std::string log;
    client_.container_logs(
        container, [&log](std::string_view piece) { log.append(piece); }, streams);
    return log;
  }

  // Creates a container of image running command without network, recorded for removal.
  std::string create(const std::string& image, const std::string& command, bool tty = false,
                     const std::string& name = "") {
    // NetworkMode none keeps the test commands off any network, and the shell runs command through
    // busybox.
    const Value config = {{"Image", image},
                          {"Cmd", {"/bin/busybox", "sh", "-c", command}},
                          {"Tty", tty},
                          {"HostConfig", {{"NetworkMode", "none"}}}};
    return janitor_.container(client_.create_container(config, name));
  }

  std::string status_of(const std::string& container) {
    return client_.inspect_container(container)["State"]["Status"].get<std::string>();
  }

  EngineClient client_ = EngineClient::from_env();
  testing::EngineJanitor janitor_{client_};
};

TEST_F(RealEngine, PingAndInfo) {
  EXPECT_NO_THROW(client_.ping());
  const Value info = client_.info();
  EXPECT_EQ(info["OSType"], "linux");
  EXPECT_TRUE(info["Runtimes"].contains("runc"));
  EXPECT_EQ(sys_info()["OSType"], "linux");
}

TEST_F(RealEngine, BuildTagsAndRemovesAnImage) {
  const std::string tag = unique_name("velmora-test-") + ":1";
  const std::string image = build("LABEL velmora.test=1\n", tag);
  EXPECT_TRUE(image.starts_with("sha256:")) << image;
  EXPECT_EQ(client_.inspect_image(tag)["Id"], image);

  // Removing by tag answers a non-empty list of records; with its only tag gone the image is
  // deleted, so inspecting it by id gives NotFoundError.
  const Value removed = client_.remove_image(tag);
  EXPECT_TRUE(removed.is_array() && !removed.empty());
  EXPECT_THROW(client_.inspect_image(image), NotFoundError);
}

TEST_F(RealEngine, FailedBuildsReportTheEnginesReason) {
  struct Case {
    std::string dockerfile;
    std::string reason_part;
  };
  // Nothing listens on port 9 of the loopback, so the missing base image fails at once.
  const Case cases[] = {
      {"FROM 127.0.0.1:9/velmora-missing:none\n", "127.0.0.1:9"},
      {std::string(testing::kBusyboxBase) + "RUN [\"/bin/busybox\", \"false\"]\n",
       "returned a non-zero code: 1"},
  };
  for (const auto& c : cases) {
    const auto job = testing::make_job_folder(c.dockerfile);
    try {
      client_.build_image(job.path(), {.forcerm = true, .nocache = true});
      ADD_FAILURE() << "no error for " << c.dockerfile;
    } catch (const BuildError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason_part), std::string::npos) << e.what();
      EXPECT_FALSE(e.build_log().empty());
      // The steps before the failure left images; their ids follow " ---> " in the log.
      for (const Value& message : e.build_log()) {
        const std::string text = message.value("stream", "");
        if (const auto at = text.find(" ---> "); at != std::string::npos) {
          // Takes the 12 characters after the arrow as a short id and records it only if all are
          // lowercase hex, so arrow lines carrying other text are skipped.
          const std::string id = text.substr(at + 6, 12);
          if (id.find_first_not_of("0123456789abcdef") == std::string::npos) janitor_.image(id);
        }
      }
    }
  }
}

TEST_F(RealEngine, ContextThatIsNoFolderIsRefusedBeforeTheEngine) {
  const auto job = testing::make_job_folder(testing::kBusyboxBase);
  // A file and a missing path both fail with an OSError while the context is being written, before
  // any request is sent.
  EXPECT_THROW(client_.build_image(job.path() / "Dockerfile", {}), utils::OSError);
  EXPECT_THROW(client_.build_image(job.path() / "missing", {}), utils::OSError);
}

TEST_F(RealEngine, ContainerLifeCycle) {
  const std::string image = build("");
  const std::string name = unique_name("velmora-test-");
  const std::string container =
      create(image,
             "echo out; echo err >&2; /bin/busybox mkdir /out; echo result > /out/result.txt; "
             "exec /bin/busybox sleep 60",
             false, name);
  EXPECT_EQ(status_of(container), "created");
  EXPECT_EQ(client_.inspect_container(name)["Id"], container);

  client_.start_container(container);
  // The engine copies the two streams concurrently, so their lines may come in either order.
  ASSERT_TRUE(eventually([&] {
    const std::string log = logs_of(container);
    return log == "out\nerr\n" || log == "err\nout\n";
  })) << logs_of(container);
  // LogStreams picks the streams; turning one off leaves only the other's line.
  EXPECT_EQ(logs_of(container, {.err = false}), "out\n");
  EXPECT_EQ(logs_of(container, {.out = false}), "err\n");

  client_.pause_container(container);
  EXPECT_EQ(status_of(container), "paused");
  client_.unpause_container(container);
  EXPECT_EQ(status_of(container), "running");

  const Value by_name = {{"name", name}};
  EXPECT_EQ(client_.list_containers(by_name).size(), 1u);
  const Value exited = {{"name", name}, {"status", "exited"}};
  // Before the stop, the exited filter matches nothing even though the name matches, which shows
  // that both filters apply together.
  EXPECT_TRUE(client_.list_containers(exited).empty());
  // The shell exec'd into sleep 60, which is still running, so the stop has to end it; afterwards
  // the exited filter finds exactly this container.
  client_.stop_container(container, 1);
  EXPECT_EQ(status_of(container), "exited");
  const Value listed = client_.list_containers(exited);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["Id"], container);

  const Value changes = client_.container_changes(container);
  // In the engine's change list Kind 1 marks an added path; both the folder and the file made by
  // the command must be listed.
  EXPECT_NE(std::find(changes.begin(), changes.end(), Value({{"Path", "/out"}, {"Kind", 1}})),
            changes.end())
      << changes.dump();
  EXPECT_NE(
      std::find(changes.begin(), changes.end(), Value({{"Path", "/out/result.txt"}, {"Kind", 1}})),
      changes.end())
      << changes.dump();

  std::string tar;
  client_.container_archive(container, "/out/result.txt",
                            [&](std::string_view piece) { tar.append(piece); });
  // The archive of a single file holds it under its base name, with the content the command wrote.
  EXPECT_EQ(testing::tar_files(tar),
            (std::map<std::string, std::string>{{"result.txt", "result\n"}}));

  client_.remove_container(container);
  // Once the container is removed, every call on its id, logs included, is a NotFoundError.
  EXPECT_THROW(client_.inspect_container(container), NotFoundError);
  EXPECT_THROW(client_.start_container(container), NotFoundError);
  EXPECT_THROW(logs_of(container), NotFoundError);
}

TEST_F(RealEngine, RefusedOperationsCarryTheEnginesMessage) {
  const std::string container = create(build(""), "exit 0");
  try {
    client_.pause_container(container);  // not running
    FAIL() << "no error";
  } catch (const NotFoundError&) {
    FAIL() << "not found";
  } catch (const EngineError& e) {
    // A 409 conflict is an EngineError but not a NotFoundError, which the earlier catch turns into
    // a failure.
    EXPECT_EQ(e.status(), 409);
    EXPECT_NE(std::string(e.what()).find("is not running"), std::string::npos) << e.what();
  }
  // A missing path inside an existing container is also NotFoundError.
  EXPECT_THROW(client_.container_archive(container, "/missing", [](std::string_view) {}),
               NotFoundError);
}

TEST_F(RealEngine, TerminalOutputComesRaw) {
  const std::string container = create(build(""), "echo hi; echo there >&2", true);
  client_.start_container(container);
  ASSERT_TRUE(eventually([&] { return status_of(container) == "exited"; }));
  // Both streams write to the one terminal, in order.
  EXPECT_EQ(logs_of(container), "hi\r\nthere\r\n");

  const testing::ScopedFolder folder;
  const auto file = folder.path() / "output.log";
  client_.container_logs(container, file);
  std::ifstream in(file, std::ios::binary);
  // The file form writes the same raw bytes as the sink and creates the file readable and writable
  // by its owner only.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hi\r\nthere\r\n");
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace velmora::boxwright::engine
