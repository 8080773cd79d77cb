/*
 * Checks the Discovery facade from both sides: calls going down to the network layer and callbacks
 * coming up from it. FakeNetworkLayer takes the layer's place, records the name, texts and numbers
 * of each call and supplies the answers. Upwards, free functions get an opaque pointer as their
 * first argument and forward to the delegate behind it. The facade is one object shared by the
 * whole process, so what run has started outlasts the test that called it.
 */
#include "net/bridge/Discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/bridge/Callbacks.h"
#include "net/bridge/DiscoveryDelegate.h"
#include "tests/net/bridge/FakeNetworkLayer.h"
#include "tests/net/bridge/RacingFirstCall.h"

namespace {

// Records copies of what reaches it.
class RecordingDiscoveryDelegate : public DiscoveryDelegate {
public:
    // The fields are joined in parameter order behind a word for the slot, so swapped arguments or
    // a call that lands in the wrong slot give a different text.
    void onOnvifCameraFound(const char* endpoint, const char* brand, const char* model, const char* host,
                            int port) override {
        events.push_back(std::string("onvif ") + endpoint + " " + brand + " " + model + " " + host + " " +
                         std::to_string(port));
    }
    void onBandCameraFound(const char* brand, const char* mac, const char* ip, int httpPort, int isDhcp) override {
        events.push_back(std::string("band ") + brand + " " + mac + " " + ip + " " + std::to_string(httpPort) + " " +
                         std::to_string(isDhcp));
    }
    void onGetCameraStreams(const char* id, const char* ip, const char* json, int code) override {
        events.push_back(std::string("streams ") + id + " " + ip + " " + json + " " + std::to_string(code));
    }
    void onCameraEvent(int cameraId, const char* uuid, const char* utcTime, const char* value, int code) override {
        events.push_back("event " + std::to_string(cameraId) + " " + uuid + " " + utcTime + " " + value + " " +
                         std::to_string(code));
    }

    // In order of arrival, so a test can compare the whole sequence at once.
    std::vector<std::string> events;
};

class DiscoveryTest : public ::testing::Test {
protected:
    // Borrowed from the singleton; the fixture does not delete it.
    Discovery* discovery = Discovery::getInstance();
    // Built and destroyed with each test. The exact call lists below rely on a record that is
    // empty when the test starts.
    FakeNetworkLayer fake;
};

// The only test that runs discovery: the facade starts it once per process.
TEST_F(DiscoveryTest, RunTwice_StartsOnce_WithTheFirstDelegate_AndCallbacksUseTheirArgument) {
    RecordingDiscoveryDelegate first, second;
    discovery->run(&first);
    discovery->run(&second);
    // An ASSERT, because the next line reads the first recorded call and needs it to exist.
    ASSERT_EQ(FakeNetworkLayer::names(), std::vector<std::string>{"DiscoveryRun"});
    EXPECT_EQ(FakeNetworkLayer::calls()[0].delegate, static_cast<DiscoveryDelegate*>(&first));

    // The pointer is cast to the base class before it becomes void*, since a void* may only be
    // turned back into the type it came from. The second delegate is passed although run kept the
    // first, which shows that the callback goes by its argument.
    onCameraEvent(static_cast<DiscoveryDelegate*>(&second), 7, "uuid-7", "2026-01-01T00:00:00Z", "motion", 0);
    EXPECT_TRUE(first.events.empty());
    EXPECT_EQ(second.events, std::vector<std::string>{"event 7 uuid-7 2026-01-01T00:00:00Z motion 0"});
}

TEST_F(DiscoveryTest, Callbacks_ReachEachSlotWithTheirArguments) {
    RecordingDiscoveryDelegate delegate;
    void* opaque = static_cast<DiscoveryDelegate*>(&delegate);
    onOnvifCameraFound(opaque, "urn:uuid:1", "Brand", "M1", "192.0.2.10", 80);
    onBandCameraFound(opaque, "Band", "aa:bb", "192.0.2.11", 8080, 1);
    onGetCameraStreams(opaque, "cam", "192.0.2.12", "{\"Streams\":[]}", 401);
    onCameraEvent(opaque, 3, "u", "t", "v", -1);
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"onvif urn:uuid:1 Brand M1 192.0.2.10 80",
                                                         "band Band aa:bb 192.0.2.11 8080 1",
                                                         "streams cam 192.0.2.12 {\"Streams\":[]} 401",
                                                         "event 3 u t v -1"}));
    // A null pointer must be ignored. There is nothing to compare: using it as a delegate would
    // most likely crash the test.
    onCameraEvent(nullptr, 3, "u", "t", "v", 0);
}

TEST_F(DiscoveryTest, ReturnedTexts_AreCopied_AndFreed) {
    // The recorder's texts are malloc'd; the leak checker of the sanitizer build sees any
    // that the facade failed to free.
    FakeNetworkLayer::returnedText() = "0b9f1c1e-3f7a-4c1d-9e2b-5a6d7e8f9a0b";
    EXPECT_EQ(discovery->generateUUID(), "0b9f1c1e-3f7a-4c1d-9e2b-5a6d7e8f9a0b");
    FakeNetworkLayer::returnedText() = "handle-1";
    EXPECT_EQ(discovery->startPullEvents(5, "cam-uuid", "192.0.2.5", 80, "admin", "pw"), "handle-1");
    FakeNetworkLayer::returnedText() = "[\"/dev/ttyACM0\"]";
    EXPECT_EQ(discovery->getZWavePortsList(), "[\"/dev/ttyACM0\"]");

    // From here the layer answers with null. The facade has to test for it, as building a
    // std::string from a null pointer is undefined, and returns an empty text.
    FakeNetworkLayer::returnNull() = true;
    EXPECT_EQ(discovery->generateUUID(), "");

    // The call that was answered with null is recorded too, which makes four. Index 1 is
    // startPullEvents.
    ASSERT_EQ(FakeNetworkLayer::calls().size(), 4u);
    // The recorder joins the texts with bars and keeps the numbers apart, so the camera id 5 and
    // the port 80 are compared in the next line.
    EXPECT_EQ(FakeNetworkLayer::calls()[1].text, "cam-uuid|192.0.2.5|admin|pw");
    EXPECT_EQ(FakeNetworkLayer::calls()[1].numbers, (std::vector<int>{5, 80}));
}

TEST_F(DiscoveryTest, Calls_PassTheirArguments_AndResultsUnchanged) {
    discovery->getCameraStreams("id-1", "192.0.2.1", 8000, "user", "secret");
    discovery->stopPullEvents("handle-2");
    // None of the arguments is 3, so the result can only be the layer's own answer passed through.
    EXPECT_EQ(discovery->setIPAddress("192.0.2.1", 80, "u", "p", "192.0.2.9", "192.0.2.254", 0), 3);
    EXPECT_EQ(discovery->openZWavePort("/dev/ttyACM0"), 1);
    EXPECT_EQ(discovery->zwaveWriteData("\x01\x02", 2), 2);
    // Starts as null, so the check below proves that the layer's pointer came back through the
    // facade's out parameter.
    void* read = nullptr;
    EXPECT_EQ(discovery->zwaveReadData(&read), 3);
    EXPECT_NE(read, nullptr);

    const auto& calls = FakeNetworkLayer::calls();
    ASSERT_EQ(FakeNetworkLayer::names(),
              (std::vector<std::string>{"GetCameraStreams", "StopPullEvents", "SetIPAddress", "OpenZWavePort",
                                        "ZWaveWriteData", "ZWaveReadData"}));
    EXPECT_EQ(calls[0].text, "id-1|192.0.2.1|user|secret");
    EXPECT_EQ(calls[0].numbers, std::vector<int>{8000});
    EXPECT_EQ(calls[1].text, "handle-2");
    EXPECT_EQ(calls[2].text, "192.0.2.1|u|p|192.0.2.9|192.0.2.254");
    EXPECT_EQ(calls[2].numbers, (std::vector<int>{80, 0}));
    // The data is raw bytes with a length, not a terminated text, so the expected string is built
    // with its length of 2 as well.
    EXPECT_EQ(calls[4].text, std::string("\x01\x02", 2));
}

TEST(DiscoveryInstance, EightThreadsRacingTheFirstCall_GetOneObject) {
    // The helper returns how many different pointers the threads got; 1 means they all share one
    // object.
    EXPECT_EQ(distinctInstancesFromRacingThreads(&Discovery::getInstance), 1u);
    // Once the instance exists, the function pointer must hold the address of GenerateUUID itself.
    EXPECT_EQ(t_GenerateUUID, &GenerateUUID);
}

}  // namespace
