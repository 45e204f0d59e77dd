#pragma once
// One node object on the fakes and the engine of the environment (NodeFixture), with the two peer
// clients of job::JobFixture sending it packages through the backend: kDeviceId, the owner of the
// jobs it lands, and kPeerId, the receiver of the jobs it launches. The images and containers of
// the node's landings are removed when the test ends.

#include <chrono>
#include <memory>

#include "node_fixture.hpp"

namespace velmora::model {

class NodeJobsFixture : public NodeFixture {
 protected:
  NodeJobsFixture();
  ~NodeJobsFixture() override;

  // Passes of the node's dispatcher until no package waits for it at the backend, each followed
  // by the wait for every handler and build it started.
  void pass(std::chrono::seconds limit = std::chrono::seconds(120));

  std::unique_ptr<Velmora> node_;
};

}  // namespace velmora::model
