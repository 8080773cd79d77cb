// The cloud clip cache as this build keeps it: camera and schedule at init, the header it
// was started with, the upload address for its own camera only, pause and stop.

#include <gtest/gtest.h>

#include "core/account/AccountData.h"
#include "core/upload/LocalStorageB2Cache.h"

namespace {

t_VideoHeader preparedHeader() {
    t_VideoHeader h;
    h.width = 640;
    h.height = 480;
    prepareVideoHeader(h);
    return h;
}

TEST(LocalStorageB2Cache, InitNotesPlanAndScheduleOfItsCamera) {
    MYJson::Value plan(MYJson::objectValue);
    plan["id"] = 88;
    plan["camera_id"] = 31;
    AccountData::getInstance()->updateStorageSpaceData(plan);
    LocalStorageB2Cache planned;
    EXPECT_TRUE(planned.init(31));
    EXPECT_TRUE(planned.state().inSchedule);
    LocalStorageB2Cache unplanned;
    EXPECT_TRUE(unplanned.init(32));
    EXPECT_FALSE(unplanned.state().inSchedule);
    EXPECT_EQ(unplanned.state().cameraId, 32u);
}

TEST(LocalStorageB2Cache, TakesPiecesOnlyBetweenStartAndStopAndFromTheFirstKeyFrame) {
    LocalStorageB2Cache cache;
    cache.init(5);
    uint8_t motion = 1;
    cache.appendCacheFile(5, true, 1000, std::string(48, 'k'), motion);  // not started: ignored
    EXPECT_EQ(cache.state().clipBytes, 0u);
    const t_VideoHeader header = preparedHeader();
    cache.start(header, "cfg");
    EXPECT_EQ(cache.state().header, videoHeaderBytes(header));
    EXPECT_EQ(cache.state().extradata, "cfg");
    EXPECT_TRUE(cache.appendCacheFile(5, false, 0, std::string(16, 'r'), motion));  // before a unit
    cache.appendCacheFile(5, true, 1000, std::string(48, 'k'), motion);
    cache.appendCacheFile(5, false, 0, std::string(32, 'r'), motion);
    EXPECT_EQ(cache.state().clipBytes, 80u);
    EXPECT_EQ(motion, 1);
    cache.pause();
    cache.appendCacheFile(5, true, 2000, std::string(48, 'k'), motion);
    EXPECT_EQ(cache.state().clipBytes, 0u);
    cache.start(header, "cfg");  // resumes
    EXPECT_FALSE(cache.state().paused);
    cache.stop();
    EXPECT_FALSE(cache.state().running);
}

TEST(LocalStorageB2Cache, TakesTheUploadAddressForItsOwnCameraOnly) {
    LocalStorageB2Cache cache;
    cache.init(5);
    cache.updateUrl(6, "https://up.invalid/other", "x");
    EXPECT_TRUE(cache.state().waitingForUrl);
    cache.updateUrl(5, "https://up.invalid/own", "token");
    EXPECT_FALSE(cache.state().waitingForUrl);
    EXPECT_EQ(cache.state().uploadUrl, "https://up.invalid/own");
    EXPECT_EQ(cache.state().authorizationToken, "token");
    cache.resetCurBitrateRatio();
    EXPECT_EQ(cache.state().bitrateRatio, 100);
}

}  // namespace
