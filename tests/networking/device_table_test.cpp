// Looking a device up in a device table.
#include "velmora/networking/device_table.hpp"

#include <gtest/gtest.h>

#include "backend_fixture.hpp"
#include "velmora/utils/text/literal_text.hpp"

namespace velmora::networking {
namespace {

TEST(DeviceLookup, AListedDeviceShowsItsProfileAndAnUnlistedOneItsIdAlone) {
  const Bytes id{std::string_view(kPeerId)};
  const Value profile{{"uuid", kPeerId}, {"hostname", "peer"}};
  DeviceTable table;
  // The profile is stored as its literal text behind a shared const pointer, and listed_profile is
  // expected to give back a Value equal to the original.
  table.insert_or_assign(id, device::Device(id, peer_keys().second, device::DeviceStatus::ONLINE,
                                            "peer",
                                            std::make_shared<const std::string>(
                                                utils::literal_text(profile))));
  EXPECT_EQ(listed_profile(table, id), profile);
  // kDeviceId is not a key in this table, so the expected result is a Value holding only a uuid
  // built from the id.
  EXPECT_EQ(listed_profile(table, Bytes(std::string_view(kDeviceId))),
            (Value{{"uuid", kDeviceId}}));
  // An empty table and a non-ASCII id still give a uuid-only Value carrying the same text the id
  // was made from.
  EXPECT_EQ(listed_profile(DeviceTable(), utils::s2b("\u00e9")), (Value{{"uuid", "\u00e9"}}));
}

}  // namespace
}  // namespace velmora::networking
