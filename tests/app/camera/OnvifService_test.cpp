// The ONVIF service starts camera discovery once, with itself as the network layer's delegate.
#include "app/camera/OnvifService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/bridge/Discovery.h"
#include "tests/net/bridge/FakeNetworkLayer.h"

namespace {

// In a process where the service does not exist yet (each test runs in its own).
TEST(OnvifServiceStart, FirstUseStartsDiscoveryOnceWithTheServiceAsDelegate) {
    Discovery::getInstance();  // binds the real exports first
    FakeNetworkLayer network;
    OnvifService* service = OnvifService::getInstance();
    EXPECT_EQ(OnvifService::getInstance(), service);
    ASSERT_EQ(FakeNetworkLayer::names(), std::vector<std::string>{"DiscoveryRun"});
    EXPECT_EQ(FakeNetworkLayer::calls()[0].delegate, static_cast<DiscoveryDelegate*>(service));
}

}  // namespace
