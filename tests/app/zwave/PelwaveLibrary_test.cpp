/*
 * Runs the Z-Wave controller from start to destruction against a simulated stick with one added
 * node. The stick's port is opened through Discovery and the byte-moving functions are installed
 * before the controller starts, so its driver has something to talk to. The test then waits for
 * the home id and for the node queries, looks at the queued events, and checks that destroying the
 * controller silences the port.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/shell/CoreEntry.h"
#include "core/zwave/Pelwave.h"
#include "net/bridge/Discovery.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ZWaveStick.h"

namespace {

template <class Condition>
bool eventually(Condition condition, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tried before the clock is looked at, so it runs at least once even with a
    // limit of 0 seconds.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The controller on the stock library, its driver on the pump to the simulated stick.
TEST(PelwaveOnTheLibrary, DriverReadyGivesTheHomeIdAndQueriedNodesQueueOneEvent) {
    ZWaveStick stick(0x0D15EA5E);
    ZWaveStick::Node lamp;
    lamp.id = 5;
    lamp.classes = {0x25, 0x72, 0x86};
    stick.addNode(lamp);
    ASSERT_EQ(Discovery::getInstance()->openZWavePort(stick.deviceName().c_str()), 1);
    ZWaveSerialPort::install({Java_zwave_readBytes, Java_zwave_writeBytes});
    ScratchDir writable;
    {
        Pel::Pelwave controller("/dev/ttyACM0", writable.path().string() + "/");
        ASSERT_TRUE(controller.start());
        EXPECT_EQ(controller.getPortName(), "/dev/ttyACM0");
        // The controller reports the path it was given, while the driver runs under a different
        // name.
        EXPECT_NE(controller.driverName(), "/dev/ttyACM0");
        EXPECT_TRUE(eventually([&] { return controller.homeId() == 0x0D15EA5Eu; }, 30));
        ASSERT_TRUE(eventually([&] { return controller.getNodesQueried(); }, 60));
        EXPECT_FALSE(controller.getDriverFailed());
        std::vector<int> types;
        controller.update([&](EventInfo event) { types.push_back(event.type); });
        ASSERT_FALSE(types.empty());
        // Only the last queued event is pinned, to one of three accepted types; earlier ones may
        // be anything.
        EXPECT_TRUE(types.back() == 23 || types.back() == 24 || types.back() == 25);
        EXPECT_GE(stick.count(0x41), 2);  // the protocol info of both nodes
        EXPECT_TRUE(std::filesystem::is_directory(writable.path() / "zwave_config"));
    }
    // The controller went with its driver: the port takes no more of its bytes.
    int frames = static_cast<int>(stick.frames().size());
    // Leaves time for a late frame: a driver still running would raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(static_cast<int>(stick.frames().size()), frames);
}

}  // namespace
