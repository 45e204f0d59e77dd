/*
 * Looks an id up in a device table, falling back to a profile holding only the id's text.
 */
#include "velmora/networking/device_table.hpp"

namespace velmora::networking {

utils::Value listed_profile(const DeviceTable& table, const Bytes& id) {
  const auto found = table.find(id);
  if (found == table.end()) return utils::Value{{"uuid", utils::b2s(id)}};
  return found->second.info();
}

}  // namespace velmora::networking
