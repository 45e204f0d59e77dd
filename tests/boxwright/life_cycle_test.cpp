// Images and containers of jobs: the decisions against a stand-in engine, the life cycle against
// the real engine of the environment (scripts/start-dockerd).
#include "velmora/boxwright/life_cycle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stop_token>
#include <thread>

#include "testing/engine_janitor.hpp"
#include "testing/eventually.hpp"
#include "testing/fakes/fake_engine.hpp"
#include "testing/files/file_tree.hpp"
#include "testing/files/job_folder.hpp"
#include "testing/files/tar_reader.hpp"
#include "velmora/boxwright/docker_error.hpp"
#include "velmora/boxwright/engine/engine_client.hpp"
#include "velmora/boxwright/engine/engine_error.hpp"
#include "velmora/boxwright/engine_probe.hpp"
#include "velmora/utils/error.hpp"
#include "velmora/utils/runtime/log.hpp"
#include "velmora/utils/temp_files.hpp"

namespace velmora::boxwright {
namespace {

using testing::eventually;
using testing::FakeEngine;
using utils::Value;

// A 32-character version used in every tag built below. For example, the name "My Job" with this
// version gives the tag "myjob:" followed by these characters.
const std::string kJobId = "0123456789abcdef0123456789abcdef";
// A successful build stream: one progress line, then an aux line whose ID "sha256:f00d" the tests
// expect build_image to return as the image id.
const std::string kBuilt =
    "{\"stream\":\"Step 1/1 : FROM scratch\"}\n{\"aux\":{\"ID\":\"sha256:f00d\"}}\n";

// What one build asked of the stand-in engine, and what it logged.
struct BuildSeen {
  // Every request the engine received at /build, in arrival order, each with its query parameters
  // and its body, the tar context.
  std::vector<FakeEngine::Request> builds;
  // Messages logged under "velmora.boxwright" while check ran, formatted as LEVEL:logger:text.
  std::vector<std::string> log;
};

// Runs check with a job folder while a stand-in engine answers its information and builds as
// given; answers what check's calls asked to build and logged.
template <class Check>
BuildSeen build_against(const std::string& info, int build_status, const std::string& build_answer,
                        Check check) {
  // A fresh engine per call, so requests_to("/build") counts only this check's builds.
  FakeEngine engine;
  engine.answer("GET", "/info", 200, info);
  engine.answer("POST", "/build", build_status, build_answer);
  // Both answers are registered before serve is called.
  engine.serve();
  const auto job = testing::make_job_folder(testing::kBusyboxBase);
  // The capture starts after the engine and folder are ready and lives until the return, so
  // messages() holds exactly what check logged.
  const utils::log::LogCapture capture("velmora.boxwright");
  check(job.path());
  return {engine.requests_to("/build"), capture.messages()};
}

// The pull parameter depends on the exact OSType string: "linux" sends "1", "windows" sends "0",
// and any other value, including "Linux" or a non-string, sends none.
TEST(LifeCycle, BuildPullsTheBaseImageOnLinuxOnly) {
  struct Case {
    std::string info;
    std::optional<std::string> pull;  // the query parameter, when sent
  } cases[] = {
      {R"({"OSType": "linux"})", "1"},
      {R"({"OSType": "windows"})", "0"},
      {R"({"OSType": "Linux"})", std::nullopt},  // letter case counts
      {R"({"OSType": 7})", std::nullopt},
  };
  for (const Case& c : cases) {
    // The name "My Job" becomes "myjob" in the tag checked below: it is lower-cased and its space
    // dropped.
    const BuildSeen seen = build_against(c.info, 200, kBuilt, [](const auto& folder) {
      EXPECT_EQ(build_image(folder, "My Job", kJobId).id, "sha256:f00d");
    });
    ASSERT_EQ(seen.builds.size(), 1u) << c.info;
    const auto& params = seen.builds[0].params;
    // count() is checked before find(), so an absent parameter becomes nullopt and stays distinct
    // from an explicit "0".
    EXPECT_EQ(params.count("pull") ? std::optional(params.find("pull")->second) : std::nullopt,
              c.pull)
        << c.info;
    EXPECT_EQ(params.find("t")->second, "myjob:" + kJobId);
    EXPECT_EQ(params.find("rm")->second, "1");
    EXPECT_EQ(params.find("forcerm")->second, "1");
    // A successful build logs exactly these two messages, in this order.
    EXPECT_EQ(seen.log,
              (std::vector<std::string>{"INFO:velmora.boxwright:metadata complete, bulding...",
                                        "INFO:velmora.boxwright:done building"}));
  }
}

// The context sent holds the folder's Dockerfile as it is; labels go in the build's parameter.
TEST(LifeCycle, TheFolderIsSentAsItIsAndLabelsGoInTheBuildsParameter) {
  const std::string base(testing::kBusyboxBase);
  // One object with a single label and one empty object, so both branches of the labels parameter
  // are exercised.
  for (const Value& labels : {Value({{"velmora.node", "n1"}}), Value::object()}) {
    const BuildSeen seen = build_against(R"({"OSType": "linux"})", 200, kBuilt, [&](const auto& job) {
      build_image(job, "job", kJobId, labels);
    });
    ASSERT_EQ(seen.builds.size(), 1u) << labels.dump();
    const auto& params = seen.builds[0].params;
    // An empty labels object sends no labels parameter at all; a non-empty one sends its JSON
    // text, labels.dump().
    EXPECT_EQ(params.count("labels"), labels.empty() ? 0u : 1u) << labels.dump();
    if (!labels.empty()) {
      EXPECT_EQ(params.find("labels")->second, labels.dump());
    }
    // The context tar is unpacked from the request body; its Dockerfile must match the folder's
    // text byte for byte.
    EXPECT_EQ(testing::tar_files(seen.builds[0].body)["Dockerfile"], base) << labels.dump();
  }
}

TEST(LifeCycle, FailuresBeforeTheBuildAskForNoBuild) {
  // Info without OSType fails with KeyError before any build is asked for.
  const BuildSeen without_os_type =
      build_against(R"({"Runtimes": {}})", 200, kBuilt, [](const auto& folder) {
        EXPECT_THROW(build_image(folder, "job", kJobId), utils::KeyError);
      });
  EXPECT_TRUE(without_os_type.builds.empty());

  // A 129-character version makes the tag longer than 128 characters, so build_image fails before
  // the build request and before any log message.
  const BuildSeen long_version =
      build_against(R"({"OSType": "linux"})", 200, kBuilt, [](const auto& folder) {
        try {
          build_image(folder, "job", std::string(129, 'v'));
          ADD_FAILURE() << "no error";
        } catch (const ImageBuildError&) {
          ADD_FAILURE() << "an image build error";
        } catch (const utils::RuntimeError& e) {
          EXPECT_STREQ(e.what(), "Image tag exceeds character limit (128)");
        }
      });
  EXPECT_TRUE(long_version.builds.empty());
  EXPECT_TRUE(long_version.log.empty());
}

TEST(LifeCycle, FailedBuildCarriesItsArgumentsReasonAndLog) {
  // A stream answered with status 200 whose last line carries an error: the reason comes from that
  // line, and the build log is the parsed lines as an array.
  const std::string refused =
      "{\"stream\":\"Step 1/2\"}\n{\"errorDetail\":{\"message\":\"no space\"},\"error\":\"no "
      "space\"}\n";
  struct Case {
    int status;
    std::string answer;
    std::string reason;
    // Null when the engine refused the build with a non-200 status, since no stream lines were
    // produced.
    Value build_log;
  } cases[] = {
      {200, refused, "no space",
       Value::array({{{"stream", "Step 1/2"}},
                     {{"errorDetail", {{"message", "no space"}}}, {"error", "no space"}}})},
      // Refused before the build began: the engine's own text is the reason.
      {400, R"({"message": "dockerfile parse error line 2: unknown instruction: RUNN"})",
       "dockerfile parse error line 2: unknown instruction: RUNN", nullptr},
      {500, R"({"message": "engine trouble"})", "engine trouble", nullptr},
  };
  // Each case runs against its own engine, and each expects exactly one build request, so none of
  // these failures is retried.
  for (const Case& c : cases) {
    std::filesystem::path job_folder;
    const BuildSeen seen =
        build_against(R"({"OSType": "linux"})", c.status, c.answer, [&](const auto& folder) {
          job_folder = folder;
          // Relative, through "." and ".." and a link: the arguments name the folder itself.
          const testing::ScopedFolder links;
          std::filesystem::create_directory_symlink(folder, links.path() / "job");
          std::filesystem::create_directory(folder / "data");
          // For example, links/job/./data/.. relative to the working directory; build_args must
          // still report folder.string(), so the path is resolved through ".", ".." and the link.
          const auto path = (links.path() / "job" / "." / "data" / "..")
                                .lexically_relative(std::filesystem::current_path());
          ASSERT_TRUE(path.is_relative());
          try {
            // The version "1" gives the tag "job:1". The labels map is passed on as given, and
            // pull is true because OSType is "linux".
            build_image(path, "job", "1", {{"team", "a"}});
            ADD_FAILURE() << "no error";
          } catch (const ImageBuildError& e) {
            EXPECT_EQ(e.reason(), c.reason);
            EXPECT_EQ(e.build_log(), c.build_log);
            // what() begins with "Reason ", the reason and a newline; the rest of the text is not
            // checked.
            EXPECT_TRUE(std::string(e.what()).starts_with("Reason " + c.reason + "\n")) << e.what();
            EXPECT_EQ(e.build_args(), Value({{"path", folder.string()},
                                             {"tag", "job:1"},
                                             {"labels", {{"team", "a"}}},
                                             {"container_limits", Value::object()},
                                             {"rm", true},
                                             {"pull", true},
                                             {"forcerm", true}}));
          }
        });
    EXPECT_EQ(seen.builds.size(), 1u);
    // On failure only the first message appears, and "done building" is never logged.
    EXPECT_EQ(seen.log,
              std::vector<std::string>{"INFO:velmora.boxwright:metadata complete, bulding..."});
  }
}

TEST(LifeCycle, BuildThatLostAnImageOfTheCacheIsMadeOnceMoreWithoutIt) {
  // Each of these three streams ends in an error about a lost cached image; build_image must retry
  // once with the cache turned off.
  const std::string lost =
      "{\"stream\":\"Step 2/3 : COPY busybox /bin/busybox\"}\n"
      "{\"error\":\"unable to find image \\\"sha256:7411\\\"\"}\n";
  // The image the cache gave for the step before went with another image's removal.
  const std::string gone =
      "{\"stream\":\" ---> Using cache\\n\"}\n{\"stream\":\" ---> 4a0d79e2f9bd\\n\"}\n"
      "{\"error\":\"No such image: sha256:4a0d79e2f9bd\"}\n";
  // ... or went as the step read it.
  const std::string no_digest =
      "{\"stream\":\" ---> Using cache\\n\"}\n{\"stream\":\" ---> 6108d0d8a8ea\\n\"}\n"
      "{\"error\":\"failed to get digest sha256:6108d0d8a8ea: open /data/image/6108: no such "
      "file or directory\"}\n";
  struct Case {
    std::vector<std::string> answers;  // of the builds, in turn
    std::optional<std::string> built;  // the image, or none for an ImageBuildError
  } cases[] = {
      {{lost, kBuilt}, "sha256:f00d"},
      {{gone, kBuilt}, "sha256:f00d"},
      {{no_digest, kBuilt}, "sha256:f00d"},
      {{lost, lost}, std::nullopt},  // once more only
  };
  for (const Case& c : cases) {
    FakeEngine engine;
    engine.answer("GET", "/info", 200, R"({"OSType": "linux"})");
    // Atomic because the handler runs on the engine's serving thread. min(served++, size - 1)
    // answers request n with answers[n], and every later request with the last answer.
    std::atomic<std::size_t> served = 0;
    // For {lost, kBuilt}: the first build gets lost and the retry gets kBuilt. For {lost, lost}:
    // both get lost, and the second error propagates.
    engine.answer("POST", "/build", [&](const httplib::Request&, httplib::Response& answer) {
      answer.set_content(c.answers.at(std::min(served++, c.answers.size() - 1)),
                         "application/json");
    });
    engine.serve();
    const auto job = testing::make_job_folder(testing::kBusyboxBase);
    try {
      // When c.built is nullopt, the build must throw, and the handler below checks the reason of
      // the second "lost" answer.
      EXPECT_EQ(build_image(job.path(), "job", kJobId).id, c.built);
    } catch (const ImageBuildError& e) {
      EXPECT_FALSE(c.built);
      EXPECT_EQ(e.reason(), "unable to find image \"sha256:7411\"");
    }
    const auto builds = engine.requests_to("/build");
    // Exactly two builds in every case: the first with nocache "0", the retry with nocache "1" and
    // the same tag. The {lost, lost} case shows that there is no third attempt.
    ASSERT_EQ(builds.size(), 2u);
    EXPECT_EQ(builds[0].params.find("nocache")->second, "0");
    EXPECT_EQ(builds[1].params.find("nocache")->second, "1");
    EXPECT_EQ(builds[1].params.find("t")->second, "job:" + kJobId);
  }
}

// Runtimes may come as an object keyed by runtime name or as an array of names. Either form
// containing "nvidia" must set HostConfig.Runtime to "nvidia"; an empty object or null must not.
TEST(LifeCycle, ContainerRunsOnNvidiaWhereTheEngineListsIt) {
  struct Case {
    std::string runtimes;
    bool nvidia;
  } cases[] = {
      {R"({"nvidia": {"path": "nvidia-container-runtime"}, "runc": {"path": "runc"}})", true},
      {R"(["runc", "nvidia"])", true},
      {R"({"runc": {"path": "runc"}})", false},  // this machine's engine
      {R"({})", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    // 201 lets the creation succeed; 500 makes build_container throw ContainerBuildError. Either
    // way exactly one create request with the same config must be sent.
    for (const int create_status : {201, 500}) {
      FakeEngine engine;
      engine.answer("GET", "/info", 200, R"({"OSType": "linux", "Runtimes": )" + c.runtimes + "}");
      engine.answer("POST", "/containers/create", create_status, R"({"Id": "c0ffee"})");
      // The engine reports the name as "/calm_job"; Container.name holds it without the leading
      // slash.
      engine.answer("GET", "/containers/c0ffee/json", 200,
                    R"({"Id": "c0ffee", "Name": "/calm_job"})");
      engine.serve();
      const Value labels = {{"job", "1"}};
      try {
        const Container made = build_container({"sha256:f00d"}, labels);
        EXPECT_EQ(create_status, 201);
        EXPECT_EQ(made.id, "c0ffee");
        EXPECT_EQ(made.name, "calm_job");
      } catch (const ContainerBuildError& e) {
        EXPECT_EQ(create_status, 500);
        // On failure the error records the image id, detach true, and the labels as given.
        EXPECT_EQ(e.build_args(),
                  Value({{"img", "sha256:f00d"}, {"detach", true}, {"labels", labels}}));
      }
      const auto creates = engine.requests_to("/containers/create");
      ASSERT_EQ(creates.size(), 1u);
      const Value config = Value::parse(creates[0].body);
      EXPECT_EQ(config["Image"], "sha256:f00d");
      EXPECT_EQ(config["Labels"], labels);
      // contains() is checked first, so a config without HostConfig counts as "no nvidia" rather
      // than being indexed.
      EXPECT_EQ(config.contains("HostConfig") && config["HostConfig"]["Runtime"] == "nvidia",
                c.nvidia)
          << c.runtimes;
    }
  }
}

// The container is created, but inspecting it fails with 500. build_container must throw
// ContainerBuildError, and one request must reach /containers/c0ffee, where only a DELETE is
// answered.
TEST(LifeCycle, AContainerMadeButNotFoundAgainIsRemoved) {
  FakeEngine engine;
  engine.answer("GET", "/info", 200, R"({"OSType": "linux", "Runtimes": {}})");
  engine.answer("POST", "/containers/create", 201, R"({"Id": "c0ffee"})");
  engine.answer("GET", "/containers/c0ffee/json", 500, R"({"message": "engine trouble"})");
  engine.answer("DELETE", "/containers/c0ffee", 204, "");
  engine.serve();
  EXPECT_THROW(build_container({"sha256:f00d"}), ContainerBuildError);
  EXPECT_EQ(engine.requests_to("/containers/c0ffee").size(), 1u);
}

// Info without Runtimes is read before any creation, so it fails with KeyError and no create
// request is sent.
TEST(LifeCycle, EngineWithoutRuntimesIsALookupErrorBeforeAnyCreation) {
  FakeEngine engine;
  engine.answer("GET", "/info", 200, R"({"OSType": "linux"})");
  engine.answer("POST", "/containers/create", 201, R"({"Id": "c0ffee"})");
  engine.serve();
  EXPECT_THROW(build_container({"sha256:f00d"}), utils::KeyError);
  EXPECT_TRUE(engine.requests_to("/containers/create").empty());
}

// Run once with an empty list and once with two entries. Each run must ask for status "exited"
// only and map every entry to an id and a bare name.
TEST(LifeCycle, ExitedListAsksForExitedContainersOnly) {
  for (const std::string& listed :
       {std::string("[]"), std::string(R"([{"Id": "a1", "Names": ["/web/db", "/db"]},
                                                    {"Id": "b2", "Names": ["/job"]}])")}) {
    FakeEngine engine;
    engine.answer("GET", "/containers/json", 200, listed);
    engine.serve();
    const std::vector<Container> exited = get_exited_containers();
    const auto lists = engine.requests_to("/containers/json");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Value::parse(lists[0].params.find("filters")->second),
              Value({{"status", {"exited"}}}));
    std::vector<std::pair<std::string, std::string>> seen;
    for (const Container& c : exited) seen.emplace_back(c.id, c.name);
    // For a1, whose names are "/web/db" and "/db", the expected name is "db"; for b2, "/job" gives
    // "job".
    EXPECT_EQ(seen,
              (listed == "[]" ? decltype(seen){} : decltype(seen){{"a1", "db"}, {"b2", "job"}}));
  }
  // Unlike list_containers, an entry without an Id makes get_exited_containers throw EngineError
  // instead of skipping it.
  FakeEngine broken;
  broken.answer("GET", "/containers/json", 200, R"([{"Names": ["/x"]}])");
  broken.serve();
  EXPECT_THROW(get_exited_containers(), engine::EngineError);
}

// The typed list keeps what the engine says of each container, tolerates entries that say less,
// and leaves out those without an id.
TEST(LifeCycle, ContainerListKeepsEachEntrysIdStateImageAndTextLabels) {
  FakeEngine engine;
  // Six entries: a full one, one with null labels, one without Id, one with an empty Id, a bare
  // string, and a paused one. Only a1, b2 and c3 survive.
  engine.answer("GET", "/containers/json", 200, R"([
      {"Id": "a1", "State": "created", "ImageID": "sha256:f00d",
       "Labels": {"velmora.node": "n1", "count": 3}},
      {"Id": "b2", "State": "exited", "Labels": null},
      {"State": "running"}, {"Id": ""}, "odd", {"Id": "c3", "State": "paused"}])");
  engine.serve();
  // The second argument asks for all containers and is sent as all=1. The filters map is sent as
  // JSON with each value wrapped in a list.
  const std::vector<ListedContainer> listed = list_containers({{"label", "velmora.node"}}, true);
  const auto lists = engine.requests_to("/containers/json");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].params.find("all")->second, "1");
  EXPECT_EQ(Value::parse(lists[0].params.find("filters")->second),
            Value({{"label", {"velmora.node"}}}));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, "a1");
  EXPECT_EQ(listed[0].image_id, "sha256:f00d");
  // Only string-valued labels are kept, so "count": 3 is dropped.
  EXPECT_EQ(listed[0].labels, (decltype(listed[0].labels){{"velmora.node", "n1"}}));
  EXPECT_TRUE(listed[0].created());
  // created() holds for the state "created", while started() is false for it and true for "exited"
  // and "paused".
  EXPECT_FALSE(listed[0].started());
  EXPECT_EQ(listed[1].id, "b2");
  // A missing ImageID becomes an empty string, and null Labels an empty map.
  EXPECT_EQ(listed[1].image_id, "");
  EXPECT_TRUE(listed[1].labels.empty());
  EXPECT_TRUE(listed[1].started());
  EXPECT_EQ(listed[2].id, "c3");
  EXPECT_TRUE(listed[2].started());

  FakeEngine broken;
  // An object where an array is expected makes both listing calls throw EngineError.
  broken.answer("GET", "/containers/json", 200, R"({"Id": "a1"})");
  broken.serve();
  EXPECT_THROW(list_containers(), engine::EngineError);
  EXPECT_THROW(get_exited_containers(), engine::EngineError);
}

class RealEngineLifeCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp ends each test of this fixture at once when no engine answers.
    ASSERT_TRUE(is_awake()) << "no Docker engine answers at DOCKER_HOST; scripts/test starts one";
  }

  // Four 32-bit draws, each printed as 8 zero-padded hex digits, give 32 characters. These keep
  // the tags and labels of one test apart from every other test's.
  static std::string unique_id() {
    std::random_device random;
    char id[33];
    std::snprintf(id, sizeof id, "%08x%08x%08x%08x", random(), random(), random(), random());
    return id;
  }

  // A busybox job folder whose image shares no layer with any other test's: the build may use
  // the engine's cache, and another test's removal must not take this image with it.
  static testing::ScopedFolder job_folder(const std::string& id, std::string_view steps = "") {
    // The LABEL line carries the id, so the layers after FROM scratch differ from every other
    // test's. steps is appended after the COPY line.
    return testing::make_job_folder("FROM scratch\nLABEL velmora.test=" + id +
                                    "\nCOPY busybox /bin/busybox\n" + std::string(steps));
  }

  // client_ is declared before janitor_, so it is constructed first and destroyed last. Each image
  // and container a test makes is handed to janitor_ by id.
  engine::EngineClient client_ = engine::EngineClient::from_env();
  testing::EngineJanitor janitor_{client_};
};

TEST_F(RealEngineLifeCycle, BuildCreateRunAndSeeItExit) {
  const std::string id = unique_id();
  const auto job = job_folder(id, "CMD [\"/bin/busybox\", \"sleep\", \"60\"]\n");
  // The name "Velmora Test Job" gives the tag "velmoratestjob:" plus the id, which is looked up
  // below.
  const Image image = build_image(job.path(), "Velmora Test Job", id);
  janitor_.image(image.id);
  EXPECT_EQ(client_.inspect_image("velmoratestjob:" + id)["Id"], image.id);
  EXPECT_EQ(get_image(image.id).id, image.id);

  const Container container = build_container(image, {{"velmora.test", id}});
  janitor_.container(container.id);
  const Value details = client_.inspect_container(container.id);
  EXPECT_EQ(details["State"]["Status"], "created");
  EXPECT_EQ(details["Name"], "/" + container.name);
  EXPECT_EQ(details["Config"]["Labels"]["velmora.test"], id);
  // This engine has none; an engine may leave "Runtime" out, and a missing key of a const value
  // must not be read.
  EXPECT_NE(details["HostConfig"].value("Runtime", ""), "nvidia");
  EXPECT_EQ(get_container(container.id).name, container.name);

  // True only when get_exited_containers lists this test's container.
  const auto exited = [&] {
    for (const Container& c : get_exited_containers())
      if (c.id == container.id) return true;
    return false;
  };
  // The command sleeps for 60 seconds, so the container is still running at the next two checks.
  run_container(container);
  EXPECT_EQ(client_.inspect_container(container.id)["State"]["Status"], "running");
  EXPECT_FALSE(exited());
  // A timeout of 0 stops the container without waiting. eventually then polls until the exited
  // list includes it.
  client_.stop_container(container.id, 0);
  ASSERT_TRUE(eventually(exited));
  EXPECT_EQ(get_container(container.id).name, container.name);

  client_.remove_container(container.id);
  // Once the container is removed, both running and looking it up raise NotFoundError.
  EXPECT_THROW(run_container(container), engine::NotFoundError);
  EXPECT_THROW(get_container(container.id), engine::NotFoundError);
}

// A stop cuts the build whatever its step does (here one of ten minutes): the engine ends the
// build, removes the step's container, and nothing of the build stays on it.
TEST_F(RealEngineLifeCycle, AStopCutsTheBuildAndLeavesNothingOfIt) {
  const std::string id = unique_id();
  const std::string label = "velmora.test=" + id;
  const auto job = job_folder(id, "RUN [\"/bin/busybox\", \"sleep\", \"600\"]\n");
  std::stop_source stop;
  // The RUN step's container carries the label set by the earlier LABEL line. Once exactly one
  // such container is running, the step has begun, and only then is the stop requested.
  std::thread stopper([&] {
    EXPECT_TRUE(eventually([&] {
      return client_.list_containers({{"label", label}, {"status", "running"}}).size() == 1;
    }));
    stop.request_stop();
  });
  try {
    // The stop token is the last argument. A successful build would still hand its image to
    // janitor_ before the failure is recorded.
    janitor_.image(build_image(job.path(), "job", id, {}, {}, utils::temp_directory(),
                               stop.get_token())
                       .id);
    ADD_FAILURE() << "built";
  } catch (const ImageBuildError& e) {
    EXPECT_EQ(e.reason(), "the image build was stopped");
  }
  // Joined before the checks, so the stopper's own expectation has finished and stop is already
  // requested.
  stopper.join();
  // Polled, because the step's container may be removed shortly after the build ends. Neither
  // containers nor images with the label may remain.
  EXPECT_TRUE(eventually([&] { return client_.list_containers({{"label", label}}, true).empty(); }));
  EXPECT_TRUE(client_.list_images({{"label", label}}, true).empty());
  EXPECT_THROW(client_.inspect_image("job:" + id), engine::NotFoundError);

  // A stop that comes before the build: nothing is built.
  EXPECT_THROW(build_image(job.path(), "job", id, {}, {}, utils::temp_directory(),
                           stop.get_token()),
               ImageBuildError);
  EXPECT_TRUE(client_.list_images({{"label", label}}, true).empty());
}

// The engine gets the job folder byte for byte: a job that copies its folder sees its own
// Dockerfile, and one with a no-break space or a vertical tab around its last FROM, which the
// engine takes as it is, builds.
TEST_F(RealEngineLifeCycle, TheJobSeesItsFolderAsItWasSent) {
  namespace fs = std::filesystem;
  const std::string id = unique_id();
  // A named first stage, "tools", that carries the label and busybox. Later stages built from it
  // inherit both.
  const std::string stage = "FROM scratch AS tools\nLABEL velmora.test=" + id +
                            "\nCOPY busybox /bin/busybox\n";
  // COPY . /ctx puts the whole build context inside the image, so the Dockerfile that was sent can
  // be read back from the container.
  const std::string tail = "COPY . /ctx\nCMD [\"/bin/busybox\", \"true\"]\n";
  struct Case {
    const char* name;
    std::string dockerfile_name;
    std::string dockerfile;
  } cases[] = {
      {"several stages", "Dockerfile", stage + "FROM tools\n" + tail},
      {"a no-break space after FROM", "Dockerfile", stage + "FROM tools\xC2\xA0\n" + tail},
      {"a vertical tab before FROM", "Dockerfile", stage + "\vFROM tools\n" + tail},
      {"CRLF and a continued FROM", "Dockerfile",
       "FROM scratch \\\r\n# the base\r\n\r\n  AS only\r\nLABEL velmora.test=" + id +
           "\r\nCOPY busybox /bin/busybox\r\nCOPY . /ctx\r\nCMD [\"/bin/busybox\", \"true\"]\r\n"},
      {"the lower-case name", "dockerfile", stage + "FROM tools\n" + tail},
  };
  for (const Case& c : cases) {
    // The folder's default Dockerfile is removed, so only the case's file, under the case's name,
    // is in the context.
    const auto job = testing::make_job_folder("");
    fs::remove(job.path() / "Dockerfile");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the build reads it.
    std::ofstream(job.path() / c.dockerfile_name) << c.dockerfile;
    const Image image = build_image(job.path(), "job", id);
    janitor_.image(image.id);
    // The final stage's label proves the build used this case's text. In the CRLF case, the single
    // stage "only" carries the label itself.
    EXPECT_EQ(client_.inspect_image(image.id)["Config"]["Labels"].value("velmora.test", ""), id)
        << c.name;

    const std::string container =
        janitor_.container(client_.create_container({{"Image", image.id}}));
    std::string tar;
    client_.container_archive(container, "/ctx/" + c.dockerfile_name,
                              [&](std::string_view piece) { tar.append(piece); });
    // The copy inside the image must equal the written text exactly, including CRLF, the no-break
    // space and the vertical tab.
    EXPECT_EQ(testing::tar_files(tar)[c.dockerfile_name], c.dockerfile) << c.name;
  }
}

TEST_F(RealEngineLifeCycle, RefusedBuildAndCreationRaiseTheAdaptersErrors) {
  // Nothing listens on port 9 of the loopback, so the base image fails at once.
  const auto missing_base = testing::make_job_folder("FROM 127.0.0.1:9/velmora-missing:none\n");
  try {
    build_image(missing_base.path(), "job", unique_id());
    ADD_FAILURE() << "no error";
  } catch (const ImageBuildError& e) {
    // The reason names the registry address that could not be reached, and the build log holds the
    // lines the engine streamed.
    EXPECT_NE(e.reason().find("127.0.0.1:9"), std::string::npos) << e.reason();
    EXPECT_FALSE(e.build_log().empty());
  }

  // A Dockerfile the engine refuses to parse: its own reason, with nothing built.
  const auto misspelt = testing::make_job_folder("FROM scratch\nRUNN echo x\n");
  try {
    build_image(misspelt.path(), "job", unique_id());
    ADD_FAILURE() << "no error";
  } catch (const ImageBuildError& e) {
    // The engine's parse error, which names the unknown instruction, is passed through as the
    // reason.
    EXPECT_NE(e.reason().find("RUNN"), std::string::npos) << e.reason();
  }

  // An image without a command builds, but no container can be made of it: the engine's reason
  // is logged on one line.
  const std::string id = unique_id();
  // Without steps there is no CMD, so the image builds but creating a container from it fails.
  const auto no_command = job_folder(id);
  const Image image = build_image(no_command.path(), "job", id);
  janitor_.image(image.id);
  // The capture starts after the build, so the build's own messages are excluded and exactly one
  // record is expected.
  const utils::log::LogCapture capture("velmora.boxwright");
  try {
    janitor_.container(build_container(image).id);
    ADD_FAILURE() << "no error";
  } catch (const ContainerBuildError& e) {
    // With no labels given, the recorded labels are an empty object.
    EXPECT_EQ(e.build_args(),
              Value({{"img", image.id}, {"detach", true}, {"labels", Value::object()}}));
  }
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  // The message names the image id, and the engine's error text is attached to the record instead
  // of being written into the message.
  EXPECT_EQ(records[0].message, "Could not create a container of image " + image.id);
  EXPECT_FALSE(records[0].error_text.empty());
}

}  // namespace
}  // namespace velmora::boxwright
