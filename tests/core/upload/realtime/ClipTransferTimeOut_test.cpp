// A clip transfer cut by the time-out (a short one here): the stand-in stored the object but
// never answered, so the clip is kept and sent again under the same name, and announced once.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/UserDefault.h"
#include "tests/core/upload/ClipUploads.h"

namespace {

class ClipTransferTimeOut : public SpooledClips {
protected:
    void SetUp() override {
        SpooledClips::SetUp();
        UserDefault::getInstance()->setIntegerForKey("clipUploadTimeoutSeconds", kSeconds);
    }
    static constexpr int kSeconds = 2;
};

TEST_F(ClipTransferTimeOut, AStoredClipWhoseAnswerNeverCameIsSentAgainUnderItsNameAndAnnouncedOnce) {
    auto c = cache();  // reads the time-out at init
    fillSlot(*c);
    const LocalStorageB2Cache::State held = c->state();
    const auto began = std::chrono::steady_clock::now();
    passWithCredentials(*c, "storedstall1");  // stored, then no answer
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_GE(waited, std::chrono::seconds(kSeconds));
    EXPECT_LT(waited, std::chrono::seconds(60)) << "the setting, not 180 s";
    EXPECT_TRUE(framesOf(FRAME_CMD_STORAGE_CLIP_NOTICE).empty());
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_TRUE(requests()[0]["stalled"].asBool());
    c->spool()->flush();
    EXPECT_EQ(c->spool()->fileNames().size(), 1u) << "not known to be stored: kept";

    waitPause();
    c->runOnePass();  // the address was forgotten with the failure
    passWithCredentials(*c, "storedstall1");
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    for (const MYJson::Value& request : sent) EXPECT_EQ(request["name"].asString(), held.fileName);
    EXPECT_FALSE(sent[1]["stalled"].asBool());
    EXPECT_EQ(fixture->file(held.fileName), held.upload) << "the same bytes under the same name";
    const std::vector<Frame> notices = framesOf(FRAME_CMD_STORAGE_CLIP_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(jsonFromString(notices[0].payload)["fileName"].asString(), held.fileName);
    EXPECT_TRUE(c->spool()->fileNames().empty());
}

}  // namespace
