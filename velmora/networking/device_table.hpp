#pragma once
// Looking a device up in a device table (Network::devices). A pure function: safe from any thread.

#include "velmora/device/device.hpp"
#include "velmora/networking/network.hpp"
#include "velmora/utils/bytes.hpp"

namespace velmora::networking {

// The profile of the device id as a listing shows it: its profile in table, or, when the table
// does not hold it (no device list read yet, or one that no longer lists it), {"uuid": <its id>}
// alone, so that one stale id takes no listing down.
utils::Value listed_profile(const DeviceTable& table, const Bytes& id);

}  // namespace velmora::networking
