#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/shell/CoreEntry.h"
#include "core/foundation/PelXml.h"
#include "core/zwave/Pelwave.h"
#include "net/bridge/Discovery.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ZWaveStick.h"

namespace {

template <class Condition>
bool eventually(Condition condition, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The core's TinyXML round trip: parse, change, print. With the library's copy serving the
// core (or the core's serving the library) this corrupts memory or reads garbage.
void coreXmlStillWorks() {
    auto document = Pel::PelXml::newPointer_ParseXmlString(
        "<s:Envelope xmlns:s=\"x\"><s:Body><tds:Reply><Name>hall</Name></tds:Reply></s:Body></s:Envelope>");
    ASSERT_NE(document, nullptr);
    TiXmlElement* name = Pel::PelXml::getChildElement(document->RootElement(), "Body", "Reply", "Name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(Pel::PelXml::getNodeText(name), "hall");
    Pel::PelXml::setElementAttribute(name, "lang", "en");
    TiXmlPrinter printer;
    document->Accept(&printer);
    EXPECT_NE(std::string(printer.CStr()).find("<Name lang=\"en\">hall</Name>"), std::string::npos);
}

// The controller on OpenZWave (read from its device database and options files, TinyXML
// inside) and the core's TinyXML in one process; the driver runs on the pump to the
// simulated stick.
TEST(PelwaveOnTheLibrary, DriverReadyGivesTheHomeIdAndQueriedNodesQueueOneEvent) {
    coreXmlStillWorks();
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
        EXPECT_FALSE(controller.start());  // once
        EXPECT_EQ(controller.getPortName(), "/dev/ttyACM0");
        EXPECT_NE(controller.driverName(), "/dev/ttyACM0");
        EXPECT_TRUE(eventually([&] { return controller.homeId() == 0x0D15EA5Eu; }, 60));
        coreXmlStillWorks();
        ASSERT_TRUE(eventually([&] { return controller.getNodesQueried(); }, 120));
        EXPECT_FALSE(controller.getDriverFailed());
        std::vector<int> types;
        controller.update([&](EventInfo event) { types.push_back(event.type); });
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.back(), ZWaveNotification::kAllNodesQueried);
        EXPECT_GE(stick.count(0x41), 2);  // the protocol info of both nodes
        EXPECT_TRUE(std::filesystem::is_directory(writable.path() / "zwave_config"));
        // The library wrote the network's cache in the user folder through its own TinyXML.
        EXPECT_TRUE(eventually(
            [&] { return std::filesystem::exists(writable.path() / "zwave_config" / "ozwcache_0x0d15ea5e.xml"); },
            30));
        coreXmlStillWorks();
        // The library's own log stays off, whatever the system's options file says.
        std::error_code error;
        const std::filesystem::path log = writable.path() / "zwave_config" / "OZW_Log.txt";
        EXPECT_TRUE(!std::filesystem::exists(log) || std::filesystem::file_size(log, error) == 0);
    }
    // The controller went with its driver: the port takes no more of its bytes.
    int frames = static_cast<int>(stick.frames().size());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(static_cast<int>(stick.frames().size()), frames);
}

}  // namespace
