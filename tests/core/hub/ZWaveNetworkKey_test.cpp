// The Z-Wave network key the start root hands the controller: the hub's own setting over the
// build's default.
#include <gtest/gtest.h>

#include "core/hub/HubSessionPort.h"
#include "core/zwave/Pelwave.h"
#include "tests/core/account/AccountFixture.h"

namespace {

const std::string kOwn = "0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0b, 0x0C, 0x0D, 0x0E, 0x0F, 0xFF";

class ZWaveNetworkKey : public AccountOnDisk {};

TEST_F(ZWaveNetworkKey, TheHubsSettingOverridesTheBuildsDefault) {
    EXPECT_EQ(HubSessionPort::zwaveNetworkKey(), Pel::Pelwave::defaultNetworkKey());
    store()->setStringForKey(Pel::Pelwave::kNetworkKeySetting, kOwn);
    EXPECT_EQ(HubSessionPort::zwaveNetworkKey(), kOwn);
    store()->setStringForKey(Pel::Pelwave::kNetworkKeySetting, "secret");
    EXPECT_EQ(HubSessionPort::zwaveNetworkKey(), Pel::Pelwave::defaultNetworkKey());
}

}  // namespace
