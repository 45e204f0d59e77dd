#include "node_jobs_fixture.hpp"

namespace velmora::model {

NodeJobsFixture::NodeJobsFixture() {
  lay_down_node_identity();
  node_ = make_node();
}

NodeJobsFixture::~NodeJobsFixture() {
  if (!node_) return;
  const job::Landings landings = node_->landings().snapshot();
  node_.reset();  // its handlers have ended: the ids below are final
  clean_up_landings(landings);
}

void NodeJobsFixture::pass(std::chrono::seconds limit) {
  // A pass ends once the handlers are full; the next one takes what still waits.
  for (int passes = 0; passes < 100; ++passes) {
    node_->handle_received_files();
    ASSERT_TRUE(node_->wait_for_handlers(limit));
    if (backend_.queued(kNodeId) == 0) return;
  }
}

}  // namespace velmora::model
