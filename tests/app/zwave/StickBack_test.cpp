// A stick pulled and put back: once the port opens again, a new controller starts the library
// on it (the hub's start after its port watcher reopened the port), and the library drives the
// stick again from its start to all nodes queried. In a process of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/shell/CoreEntry.h"
#include "core/zwave/Pelwave.h"
#include "net/bridge/Discovery.h"
#include "tests/support/Eventually.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ZWaveStick.h"

namespace {

constexpr uint32_t kHome = 0x5A7B0002;

void addLamp(ZWaveStick& stick) {
    ZWaveStick::Node lamp;
    lamp.id = 5;
    lamp.classes = {0x25, 0x72, 0x86};
    stick.addNode(lamp);
}

TEST(StickBack, ANewControllerOnThePortOpenedAgainDrivesTheStick) {
    ScratchDir writable;
    const std::string folder = writable.path().string() + "/";
    ZWaveSerialPort::install({Java_zwave_readBytes, Java_zwave_writeBytes});
    ZWaveStick first(kHome);
    addLamp(first);
    ASSERT_EQ(Discovery::getInstance()->openZWavePort(first.deviceName().c_str()), 1);
    auto controller = std::make_shared<Pel::Pelwave>("/dev/ttyACM0", folder);
    ASSERT_TRUE(controller->start());
    ASSERT_TRUE(eventually([&] { return controller->getNodesQueried(); }, 120));

    first.unplug();
    EXPECT_TRUE(eventually([&] { return controller->getDriverFailed(); }, 20));
    EXPECT_TRUE(eventually([] { return !Discovery::getInstance()->zwavePortIsOpen(); }, 5));
    controller.reset();  // the session lets the failed controller go

    ZWaveStick back(kHome);
    addLamp(back);
    ASSERT_EQ(Discovery::getInstance()->openZWavePort(back.deviceName().c_str()), 1);
    EXPECT_TRUE(Discovery::getInstance()->zwavePortIsOpen());
    controller = std::make_shared<Pel::Pelwave>("/dev/ttyACM0", folder);
    ASSERT_TRUE(controller->start());
    EXPECT_TRUE(back.waitFor(0x20, 30000)) << "the library asked the new stick for its home id";
    ASSERT_TRUE(eventually([&] { return controller->getNodesQueried(); }, 120));
    const int before = back.count(0x13);
    EXPECT_TRUE(controller->setValue("5", "1", "37", "0", "true"));
    EXPECT_TRUE(eventually([&] { return back.count(0x13) > before; }, 15));
}

}  // namespace
