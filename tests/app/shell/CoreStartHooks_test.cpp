// What the application's hooks do when the core start calls them: the detection worker,
// the router's READY and camera discovery, each started once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/camera/OnvifService.h"
#include "app/shell/CoreEntry.h"
#include "app/shell/ServiceCenter.h"
#include "core/foundation/JsonText.h"
#include "net/bridge/Discovery.h"
#include "tests/net/bridge/FakeNetworkLayer.h"
#include "tests/support/ThreadNames.h"

namespace {

// In a process of its own, where none of the three has started yet.
TEST(CoreStartHooks, StartTheDetectionWorkerReadyTheRouterAndStartDiscoveryOnce) {
    std::vector<std::string> types;
    ServiceCenter* center = ServiceCenter::getInstance();
    center->setMessageListener(
        [&types](const std::string& message) { types.push_back(jsonFromString(message)["type"].asString()); });
    Discovery::getInstance();  // binds the real exports first
    FakeNetworkLayer network;
    const ApplicationHooks app = coreApplicationHooks();

    EXPECT_EQ(threadsNamed("velqon-detect"), 0);
    app.startDetectionWorker();
    app.startDetectionWorker();
    EXPECT_EQ(threadsNamed("velqon-detect"), 1) << "one detection worker";

    EXPECT_FALSE(center->isReady());
    app.coreReady();
    EXPECT_TRUE(center->isReady());
    EXPECT_EQ(types, std::vector<std::string>{"READY"});

    app.startCameraDiscovery();
    app.startCameraDiscovery();
    ASSERT_EQ(FakeNetworkLayer::names(), std::vector<std::string>{"DiscoveryRun"});
    EXPECT_EQ(FakeNetworkLayer::calls()[0].delegate, static_cast<DiscoveryDelegate*>(OnvifService::getInstance()));
    // The service's answers reach the application through the router.
    OnvifService::getInstance()->onGetCameraStreams("urn:uuid:1", "127.0.0.3", "null", 0);
    EXPECT_EQ(types, (std::vector<std::string>{"READY", "ONVIF_CAMERA_STREAMS"}));
    center->setMessageListener(nullptr);
}

}  // namespace
