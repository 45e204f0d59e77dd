/*
 * Winds the node down before one deadline: end_threads runs under a DeadlineThread checked against
 * it, then the handlers get the time left. On a false result the process ends through
 * end_process_now, output flushed and no destructors run.
 */
#include "velmora/daemon/shutdown/bounded_exit.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "velmora/daemon/module_log.hpp"
#include "velmora/daemon/shutdown/deadline_thread.hpp"
#include "velmora/model/velmora.hpp"

namespace velmora::daemon {

bool wind_down(model::Velmora& node, std::chrono::steady_clock::time_point deadline) {
  DeadlineThread polls([&node] { node.end_threads(); });
  if (!polls.ended_by(deadline)) {
    LOG.warning("A pass of the node's polls still under way at exit is cut off");
    return false;
  }
  // Clamped at zero, so a deadline already passed gives the handlers no time rather than a
  // negative wait.
  const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                             std::chrono::steady_clock::duration::zero());
  // The handlers cut off now die of no fault of their packages.
  if (node.stop_handlers(left)) return true;
  LOG.warning(
      "%d package handlers and builds still at work at exit are cut off: their jobs are left to "
      "the next start",
      node.handlers().running() + node.builds().running());
  return false;
}

void end_process_now(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace velmora::daemon
