// The budget of the job images against the engine of the environment: the least recently used of
// the node's images go until the rest fit; those in use, another's, and one that a container holds
// stay; an image or tag gone from the engine leaves the record.
#include "velmora/model/jobs/job_images.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/engine_janitor.hpp"
#include "testing/files/job_folder.hpp"
#include "testing/files/scoped_folder.hpp"
#include "velmora/boxwright/engine/engine_error.hpp"
#include "velmora/boxwright/engine_probe.hpp"
#include "velmora/boxwright/image_tags.hpp"
#include "velmora/boxwright/life_cycle.hpp"

namespace velmora::model {
namespace {

class JobImagesBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(boxwright::is_awake()) << "no Docker engine answers at DOCKER_HOST";
  }

  // The image of a busybox job of its own (name), built for a landing whose tag it answers; the
  // same name builds the same image.
  std::string build(const std::string& name, const std::string& landing) {
    const auto job = testing::make_job_folder("FROM scratch\nLABEL velmora.test=" + run_ + name +
                                              "\nCOPY busybox /bin/busybox\n");
    const std::string id = boxwright::build_image(job.path(), "budget", run_ + landing).id;
    janitor_.image(id);
    return boxwright::sanitize_tag("budget", run_ + landing);
  }
  std::string id_of(const std::string& tag) const {
    return client_.inspect_image(tag)["Id"].get<std::string>();
  }
  bool engine_has(const std::string& image) const {
    try {
      client_.inspect_image(image);
      return true;
    } catch (const boxwright::engine::NotFoundError&) {
      return false;
    }
  }
  // The record as (id, tags), in its order.
  std::vector<std::pair<std::string, std::vector<std::string>>> recorded() const {
    std::vector<std::pair<std::string, std::vector<std::string>>> seen;
    for (const JobImage& image : store_.snapshot().images) seen.emplace_back(image.id, image.tags);
    return seen;
  }

  const std::string run_ = std::to_string(std::random_device()()) + "-";
  boxwright::engine::EngineClient client_ = boxwright::engine::EngineClient::from_env();
  testing::EngineJanitor janitor_{client_};
  testing::ScopedFolder folder_;
  Store<JobImageList> store_{folder_.path() / "job_images.bin", [] { return JobImageList(); }};
  std::int64_t now_ = 0;
};

TEST_F(JobImagesBudget, TheLeastRecentlyUsedGoUntilTheRestFit) {
  const std::string a = build("a", "a");
  const std::string in_use = build("b", "b");
  const std::string c = build("c", "c");
  const std::string d_first = build("d", "d1");
  const std::string d_second = build("d", "d2");  // an identical job: the same image
  const std::string another = build("f", "f");    // not the node's
  ASSERT_EQ(id_of(d_first), id_of(d_second));
  const std::uint64_t size = client_.inspect_image(a)["Size"].get<std::uint64_t>();
  const std::string a_id = id_of(a);
  const std::string c_id = id_of(c);

  JobImages images(store_, 2 * size, [this] { return ++now_; });
  for (const std::string& tag : {a, in_use, c, d_first, d_second}) images.used(id_of(tag), tag);
  images.keep_within_budget({in_use});

  EXPECT_FALSE(engine_has(a_id));
  EXPECT_FALSE(engine_has(c_id));
  EXPECT_TRUE(engine_has(in_use)) << "in use, although the oldest left";
  EXPECT_TRUE(engine_has(d_second));
  EXPECT_FALSE(engine_has(d_first)) << "an ended landing's tag on an image kept";
  EXPECT_TRUE(engine_has(another));
  using Record = decltype(recorded());
  EXPECT_EQ(recorded(), (Record{{id_of(in_use), {in_use}}, {id_of(d_second), {d_second}}}));
  // Read back as it was written.
  Store<JobImageList> reloaded(store_.file(), [] { return JobImageList(); });
  EXPECT_EQ(reloaded.snapshot().images, store_.snapshot().images);
}

TEST_F(JobImagesBudget, AnImageAContainerHoldsStaysAndOneGoneLeavesTheRecord) {
  const std::string held = build("held", "held");
  const std::string free = build("free", "free");
  const std::string gone = build("gone", "gone");
  const std::string free_id = id_of(free);
  janitor_.container(client_.create_container(
      {{"Image", held}, {"Cmd", {"/bin/busybox", "true"}}}));
  JobImages images(store_, 0, [this] { return ++now_; });
  for (const std::string& tag : {held, free, gone}) images.used(id_of(tag), tag);
  client_.remove_image(gone);

  images.keep_within_budget({});
  EXPECT_TRUE(engine_has(held));
  EXPECT_FALSE(engine_has(free_id));
  using Record = decltype(recorded());
  EXPECT_EQ(recorded(), (Record{{id_of(held), {held}}}));
}

}  // namespace
}  // namespace velmora::model
