#include "velmora/boxwright/container_limits.hpp"

namespace velmora::boxwright {

void add_container_limits(utils::Value& host_config, const ContainerLimits& limits) {
  if (limits.nano_cpus > 0) host_config["NanoCpus"] = limits.nano_cpus;
  if (limits.memory_bytes > 0) {
    host_config["Memory"] = limits.memory_bytes;
    host_config["MemorySwap"] = limits.memory_bytes;  // the same: no swap beyond the memory
  }
  if (limits.pids > 0) host_config["PidsLimit"] = limits.pids;
  if (!limits.network) host_config["NetworkMode"] = "none";
  host_config["SecurityOpt"] = utils::Value::array({"no-new-privileges"});
}

utils::Value build_container_limits(const ContainerLimits& limits) {
  utils::Value build_limits = utils::Value::object();
  if (limits.memory_bytes > 0) {
    build_limits["memory"] = limits.memory_bytes;
    build_limits["memswap"] = limits.memory_bytes;
  }
  return build_limits;
}

}  // namespace velmora::boxwright
