// The camera's second link in the cloud link's slot, against the test cloud service's
// second-link role: it logs in there, and the talk-back the service sends reaches the
// speaker path (the audio controller) in pieces of at most 2048 bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/firmware/camera/CameraSecondLink.h"
#include "core/foundation/UserDefault.h"
#include "core/stream/AudioController.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestCloudServer.h"

namespace {

Json::Value frameOf(const char* role, int cmd) {
    Json::Value match(Json::objectValue);
    match["event"] = "frame";
    match["role"] = role;
    match["cmd"] = cmd;
    return match;
}

// The talk-back records queued for the speaker, oldest first.
std::vector<std::string> talkBackRecords(AudioController& audio) {
    std::vector<std::string> out;
    while (audio.getAudioDataSize() > 0) {
        uint8_t piece[AudioController::kRecordBytes];
        unsigned length = 0;
        audio.getAudioData(piece, &length, true);
        out.emplace_back(reinterpret_cast<const char*>(piece), length);
    }
    return out;
}

TEST(CameraSecondLink, LogsInAtTheServiceAndItsTalkBackReachesTheSpeakerInPieces) {
    TestCloudServer server;
    ASSERT_TRUE(server.start()) << server.error();
    UserDefault::getInstance()->setIntegerForKey("RegisterserverPort", server.registerPort());
    AccountData* account = AccountData::getInstance();
    account->setToken("token-1");
    account->setSocketId("sock-1");
    account->setUserId(42);
    account->setAddrId(77);
    account->setAESKey("0123456789abcdef");
    account->setServerRSAKey(server.appPublicKeyPem());

    LinuxNetMgr::Options options;
    options.host = "127.0.0.1";
    options.port = server.appPort();
    options.startThreads = false;
    LinuxNetMgr cloud(options);
    AudioController audio;
    CameraSecondLink::Options second;
    second.audio = &audio;
    CameraSecondLink::install(cloud, second);
    cloud.openVideoConnect();
    const auto login = server.waitFor(frameOf("second", FRAME_CMD_CREATE_CAMERA_CHANNEL), 20);
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ((*login)["mark"].asInt(), 0xFF);
    auto* link = static_cast<LinuxNetConnect*>(cloud.videoLink().get());
    ASSERT_TRUE(eventually([&] { return link->IsLoginSuccess(); }, 20));

    // 1 and 4999 bytes of talk-back: the speaker gets 2048, 2048 and 903 of them, in order.
    std::string sound;
    for (int i = 0; i < 4999; ++i) sound.push_back(static_cast<char>(i * 7));
    Json::Value talk(Json::objectValue);
    talk["role"] = "second";
    talk["cmd"] = FRAME_CMD_PLAYER_SOUND;
    talk["type"] = FRAME_CMD_REQ;
    talk["payload_hex"] = TestCloudServer::bytesToHex("\x01" + sound);
    ASSERT_TRUE(server.inject(talk)["ok"].asBool());
    ASSERT_TRUE(eventually([&] { return audio.getAudioDataSize() == 3; }, 20)) << audio.getAudioDataSize();
    EXPECT_EQ(audio.getCurStatus(), 1);
    const std::vector<std::string> records = talkBackRecords(audio);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].size(), 2048u);
    EXPECT_EQ(records[1].size(), 2048u);
    EXPECT_EQ(records[2].size(), 903u);
    EXPECT_EQ(records[0] + records[1] + records[2], sound);

    // Any other first byte ends the talk.
    talk["payload_hex"] = "02";
    ASSERT_TRUE(server.inject(talk)["ok"].asBool());
    EXPECT_TRUE(eventually([&] { return audio.getCurStatus() == 2; }, 20));
    cloud.setVideoLink(nullptr);
}

}  // namespace
