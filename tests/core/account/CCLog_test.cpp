#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/account/AccountData.h"
#include "core/account/CCLog.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScopedTimeZone.h"

namespace {

struct SentFrame {
    int calls = 0;
    uint8_t cmd = 0xFF, type = 0xFF;
    std::string payload;
    int32_t mode = 0;
    uint32_t dest = 0;
};

TEST(CCLOG, SendsTheLineAsAPlainFrameToTheServer) {
    ScopedTimeZone zone("UTC");
    FakeClock clock(1714572309, 42000);  // 2024-05-01 14:05:09.042 UTC
    strTag_Camera_Info info;
    info.iCameraId = 17;
    AccountData::getInstance()->setCameraInfo(info);

    LinuxNetMgr::Options options;
    options.startThreads = false;
    LinuxNetMgr link(std::move(options));
    AccountData::setCloudLink(&link);
    SentFrame sent;
    link.setFrameTap(
        [&](uint8_t cmd, uint8_t type, const std::string& payload, int32_t mode, uint32_t dest) {
            ++sent.calls;
            sent = {sent.calls, cmd, type, payload, mode, dest};
        });
    CCLOG("disk %s", "full");
    AccountData::setCloudLink(nullptr);

    EXPECT_EQ(sent.calls, 1);
    EXPECT_EQ(sent.cmd, 0);
    EXPECT_EQ(sent.type, 0);
    EXPECT_EQ(sent.payload, "2024-05-01 14:05:09cameraId17disk full\n");
    EXPECT_EQ(sent.mode, 253);
    EXPECT_EQ(sent.dest, 0xFFFFFFFFu);
}

TEST(CCLOG, WithoutALinkTheLineIsDropped) {
    ASSERT_EQ(LinuxNetMgr::getInstance(), nullptr);
    CCLOG("no link %d", 1);  // nothing to reach, nothing made
    EXPECT_EQ(LinuxNetMgr::getInstance(), nullptr);
}

}  // namespace
