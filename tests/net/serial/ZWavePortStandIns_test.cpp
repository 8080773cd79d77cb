#include <gtest/gtest.h>

#include "net/bridge/Discovery.h"

namespace {

// Until the serial port is built, the network layer answers as with no port open.
TEST(ZWavePortStandIns, AnswerAsWithNoPortOpen) {
    Discovery* discovery = Discovery::getInstance();
    EXPECT_EQ(discovery->getZWavePortsList(), "[]");
    EXPECT_EQ(discovery->openZWavePort("/dev/ttyACM0"), 0);
    EXPECT_EQ(discovery->zwaveWriteData("\x01\x02", 2), 0);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(discovery->zwaveReadData(&out), 0);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
