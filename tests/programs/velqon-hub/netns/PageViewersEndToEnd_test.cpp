// Page viewers of one camera through the real hub program, each the project's aiortc viewer
// signalling through a page of its own: a session naming a camera gets no video before the
// access check and gets it after; one viewer's stop leaves the other's stream going; a
// stored clip plays to a page. All in the network namespace the test runs in.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/FrameSplitter.h"
#include "core/cloudlink/HubFrame.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Md5.h"
#include "core/security/AesCipher.h"
#include "core/stream/VideoFormat.h"
#include "tests/net/web/WebClient.h"
#include "tests/net/webrtc/netns/ViewerProcess.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/StreamDecoder.h"
#include "tests/support/TestCloudServer.h"

namespace {

using cameraaccount::kCamera;
using cameraaccount::kCameraKeyHex;
using cameraaccount::kServerKeyHex;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kAiortcViewer = VELQON_SOURCE_DIR "/tests/net/webrtc/netns/aiortc_viewer.py";
const std::string kAuthCode = "481516";
constexpr int kFps = 15;

// A stored-clip message: its JSON head and the bytes behind it.
struct PlaybackMessage {
    MYJson::Value head;
    std::string bytes;
};
PlaybackMessage playbackMessage(const HubFrame& frame) {
    PlaybackMessage m;
    if (frame.payload.empty()) return m;
    const size_t length = static_cast<uint8_t>(frame.payload[0]);
    if (frame.payload.size() < 1 + length) return m;
    m.head = jsonFromString(frame.payload.substr(1, length));
    m.bytes = frame.payload.substr(1 + length);
    return m;
}

// The access token a phone app holds: the MD5 of the account's auth key, which the test
// service makes by enciphering the camera key and its digest with the auth code's digest.
std::string accessToken() {
    return md5(EncodeAES(md5(kAuthCode), kCameraKeyHex + md5(kCameraKeyHex), true));
}

// One aiortc viewer with the page its session belongs to, and the frames the hub sent on its
// data channel.
struct PageViewer {
    explicit PageViewer(unsigned short port, int framesShown = 0)
        : process({"/usr/bin/python3", kAiortcViewer, std::to_string(framesShown), "frames"}), page(port) {}

    void send(uint8_t cmd, const MYJson::Value& payload) {
        process.writeLine(cameraaccount::viewerFrameLine(cmd, payload, ++seq));
    }
    void control(int command, const std::string& token = "") {
        MYJson::Value request(MYJson::objectValue);
        request["command"] = command;
        request["cameraId"] = kCamera;
        if (!token.empty()) request["token"] = token;
        send(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, request);
    }
    // Reads what the viewer printed for up to `limit`, keeping the frames and decoded-frame
    // lines; the hub's console is drained meanwhile. Every line already read in is taken at
    // once: a live stream comes in 512-byte messages, two lines each.
    void read(HubProcess& run, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            run.read(0.005);
            for (std::string line = process.readLine(std::chrono::milliseconds(20)); !line.empty();
                 line = Clock::now() < deadline ? process.readLine(std::chrono::milliseconds(1)) : std::string())
                take(line);
        }
    }
    void take(const std::string& line) {
        if (line.rfind("BYTES ", 0) == 0) {
            for (HubFrame& frame : splitter.feed(KZBUtils::HexStringtoString(line.substr(6)), "").frames)
                frames.push_back(std::move(frame));
        } else if (line.rfind("VIDEO ", 0) == 0) {
            if (decoded++ == 0) firstDecoded = Clock::now();
        }
    }
    size_t count(uint8_t cmd) const {
        size_t n = 0;
        for (const HubFrame& frame : frames) n += frame.cmd == cmd;
        return n;
    }
    // The camera-data (0x54) payloads so far, in order.
    std::vector<std::string> cameraData() const {
        std::vector<std::string> payloads;
        for (const HubFrame& frame : frames)
            if (frame.cmd == FRAME_CMD_PLAYER_CAMERA_DATA && !frame.payload.empty()) payloads.push_back(frame.payload);
        return payloads;
    }
    // The hub's answers to camera commands so far.
    std::vector<int> controlAnswers() const {
        std::vector<int> statuses;
        for (const HubFrame& frame : frames)
            if (frame.cmd == FRAME_CMD_PLAYER_CAMERA_CONTROLLER && frame.type == FRAME_CMD_RES)
                statuses.push_back(jsonFromString(frame.payload)["status"].asInt());
        return statuses;
    }
    // Sends a camera command and waits for its answer; its status, -2 when none came in 10 s.
    int ask(HubProcess& run, int command, const std::string& token = "") {
        const size_t before = controlAnswers().size();
        control(command, token);
        for (int i = 0; i < 100 && controlAnswers().size() == before; ++i) read(run, std::chrono::milliseconds(100));
        const std::vector<int> answers = controlAnswers();
        return answers.size() > before ? answers.back() : -2;
    }

    ViewerProcess process;
    webtest::Page page;
    FrameSplitter splitter;
    std::vector<HubFrame> frames;
    uint32_t seq = 0;
    int decoded = 0;
    Clock::time_point firstDecoded;
};

// Camera-data payload kinds: the header block, a group's key-frame unit, a run of its chain.
constexpr char kHeaderPayload = 0x01, kKeyUnitPayload = 0x02, kChainRunPayload = 0x03;

// Where the key-frame units are among `payloads`.
std::vector<size_t> keyUnitsIn(const std::vector<std::string>& payloads) {
    std::vector<size_t> at;
    for (size_t i = 0; i < payloads.size(); ++i)
        if (payloads[i][0] == kKeyUnitPayload) at.push_back(i);
    return at;
}

// The key-frame unit's time, as its payload head carries it in the clear.
uint32_t keyUnitTime(const std::string& payload) {
    uint32_t time = 0;
    for (size_t i = 5; i < 9 && i < payload.size(); ++i) time = time << 8 | static_cast<uint8_t>(payload[i]);
    return time;
}

// The group that starts at payload `from` (a key-frame unit), decoded behind the last header
// before it and closed by the next unit (payload `to`), which the decoder reads too: a record
// the group's chain leaves unfinished is an error there.
streamtest::StreamDecoder decodeGroup(const std::vector<std::string>& payloads, size_t from, size_t to) {
    streamtest::StreamDecoder decoder(KZBUtils::HexStringtoString(kCameraKeyHex));
    for (size_t i = from; i-- > 0;)
        if (payloads[i][0] == kHeaderPayload) {
            decoder.feed(payloads[i]);
            break;
        }
    for (size_t i = from; i <= to; ++i) decoder.feed(payloads[i]);
    return decoder;
}

class HubPageViewers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(cameraaccount::startWithCamera(server, rtsp, hub, port, run));
    }

    // The viewer offers through its own page, naming the camera; its data channel opens.
    bool connect(PageViewer& viewer, const std::string& key) {
        if (!viewer.page.open() || !viewer.process.started()) return false;
        const std::string offer = viewer.process.readLineStarting("OFFER ");
        if (offer.empty()) return false;
        viewer.page.send(cameraaccount::pageOffer(key, offer));
        const MYJson::Value answer = pageReplyTo(viewer.page, *run, "ASK_OFFER", 30);
        if (!answer["desc"].isString()) return false;
        viewer.process.writeLine("ANSWER " + answer["desc"].asString());
        return viewer.process.readLineStarting("OPEN") == "OPEN";
    }
    // The access check with `token`; true when the hub granted it.
    bool check(PageViewer& viewer, const std::string& token) { return viewer.ask(*run, 11, token) == 1; }

    TestCloudServer server{registrationServiceOptions()};
    RtspCamera rtsp{{"--shared", "--frames", "1000000", "--fps", std::to_string(kFps), "--gop",
                     std::to_string(kFps), "--width", "320", "--height", "240"}};
    HubCopy hub;
    int port = 0;
    std::unique_ptr<HubProcess> run;
};

TEST_F(HubPageViewers, ASessionNamingACamera_SilentUntilTheAccessCheck_ThenDecodes) {
    PageViewer viewer(static_cast<unsigned short>(port));
    ASSERT_TRUE(connect(viewer, "page-viewer")) << run->err();

    viewer.read(*run, std::chrono::seconds(10));
    EXPECT_EQ(viewer.decoded, 0) << "video before the access check";
    // Nor may it start a stream of its own.
    EXPECT_EQ(viewer.ask(*run, 1), -1);
    viewer.read(*run, std::chrono::seconds(2));
    EXPECT_EQ(viewer.count(FRAME_CMD_PLAYER_CAMERA_DATA), 0u);

    // A wrong token is refused and changes nothing.
    EXPECT_FALSE(check(viewer, "not-the-token"));
    viewer.read(*run, std::chrono::seconds(3));
    EXPECT_EQ(viewer.decoded, 0);

    // The pass phrase opens the auth key: the track carries the camera.
    ASSERT_TRUE(check(viewer, kAuthCode)) << run->err();
    for (int i = 0; i < 100 && viewer.decoded == 0; ++i) viewer.read(*run, std::chrono::milliseconds(200));
    EXPECT_GT(viewer.decoded, 0) << "no frame after the access check\n" << run->err();
    EXPECT_FALSE(run->ended());
}

TEST_F(HubPageViewers, TwoViewersPlayOneCamera_OneStops_TheOthersStreamGoesOn) {
    PageViewer first(static_cast<unsigned short>(port)), second(static_cast<unsigned short>(port));
    ASSERT_TRUE(connect(first, "page-viewer-1")) << run->err();
    ASSERT_TRUE(connect(second, "page-viewer-2")) << run->err();
    ASSERT_TRUE(check(first, accessToken())) << "the access token\n" << run->err();
    ASSERT_TRUE(check(second, kAuthCode)) << "the pass phrase\n" << run->err();

    first.control(1);
    second.control(1);
    for (int i = 0; i < 100 && (first.count(FRAME_CMD_PLAYER_CAMERA_DATA) == 0 ||
                                second.count(FRAME_CMD_PLAYER_CAMERA_DATA) == 0);
         ++i) {
        first.read(*run, std::chrono::milliseconds(100));
        second.read(*run, std::chrono::milliseconds(100));
    }
    ASSERT_GT(first.count(FRAME_CMD_PLAYER_CAMERA_DATA), 0u) << run->err();
    ASSERT_GT(second.count(FRAME_CMD_PLAYER_CAMERA_DATA), 0u) << run->err();

    first.control(3);
    // Frames already on their way (queued in the channel under load) still arrive: the stop
    // holds once a whole second brings the stopped viewer nothing more (at most 10 s).
    for (int settle = 0; settle < 10; ++settle) {
        const size_t before = first.count(FRAME_CMD_PLAYER_CAMERA_DATA);
        for (int i = 0; i < 10; ++i) {
            first.read(*run, std::chrono::milliseconds(100));
            second.read(*run, std::chrono::milliseconds(100));
        }
        if (settle > 0 && first.count(FRAME_CMD_PLAYER_CAMERA_DATA) == before) break;
        second.control(2);  // keep-alive
    }
    const size_t firstAfterStop = first.count(FRAME_CMD_PLAYER_CAMERA_DATA);
    const size_t secondAfterStop = second.count(FRAME_CMD_PLAYER_CAMERA_DATA);
    for (int i = 0; i < 4; ++i) {
        second.control(2);  // keep-alive
        for (int j = 0; j < 5; ++j) {
            first.read(*run, std::chrono::milliseconds(100));
            second.read(*run, std::chrono::milliseconds(100));
        }
    }
    EXPECT_GT(second.count(FRAME_CMD_PLAYER_CAMERA_DATA), secondAfterStop + kFps) << "the other viewer's stream ended";
    EXPECT_EQ(first.count(FRAME_CMD_PLAYER_CAMERA_DATA), firstAfterStop) << "the stopped viewer still gets frames";
    EXPECT_FALSE(run->ended());
}

// A viewer that joins the camera's stream mid-group, while it runs for another viewer, is
// given the running group from its key frame on out of the hub's cache: every record of that
// first group arrives whole, the same records the other viewer got, and every frame decodes.
TEST_F(HubPageViewers, AViewerJoiningMidGroup_GetsItsFirstGroupWhole_EveryFrameDecodes) {
    PageViewer first(static_cast<unsigned short>(port)), second(static_cast<unsigned short>(port));
    ASSERT_TRUE(connect(first, "page-viewer-1")) << run->err();
    ASSERT_TRUE(connect(second, "page-viewer-2")) << run->err();
    ASSERT_TRUE(check(first, accessToken())) << run->err();
    ASSERT_TRUE(check(second, accessToken())) << run->err();
    const auto readBoth = [&] {
        first.read(*run, std::chrono::milliseconds(50));
        second.read(*run, std::chrono::milliseconds(50));
    };

    // The first viewer in step with the live stream (past its own first group) and a few
    // runs into a group: the second one joins there.
    first.control(1);
    const auto runsIntoGroup = [&] {
        const std::vector<std::string> payloads = first.cameraData();
        const std::vector<size_t> keys = keyUnitsIn(payloads);
        // Past its first group: a later key frame than the first (a viewer that joins at a key
        // frame can get that key frame twice, from the cache and live).
        if (keys.size() < 2 || keyUnitTime(payloads[keys.back()]) == keyUnitTime(payloads[keys.front()]))
            return size_t{0};
        size_t runs = 0;
        for (size_t i = keys.back() + 1; i < payloads.size(); ++i) runs += payloads[i][0] == kChainRunPayload;
        return runs;
    };
    for (int i = 0; i < 200 && runsIntoGroup() < 3; ++i) readBoth();
    ASSERT_GE(runsIntoGroup(), 3u) << run->err();
    const size_t firstKeys = keyUnitsIn(first.cameraData()).size();
    const uint32_t joinedGroup = keyUnitTime(first.cameraData()[keyUnitsIn(first.cameraData()).back()]);
    second.control(1);
    // Until both have the group's end.
    for (int i = 0; i < 200 && (keyUnitsIn(second.cameraData()).size() < 2 ||
                                keyUnitsIn(first.cameraData()).size() <= firstKeys);
         ++i)
        readBoth();

    const std::vector<std::string> got = second.cameraData();
    const std::vector<size_t> keys = keyUnitsIn(got);
    ASSERT_GE(keys.size(), 2u) << "the second viewer's first group did not end\n" << run->err();
    ASSERT_EQ(got[0][0], kHeaderPayload) << "the header comes first";
    EXPECT_EQ(keyUnitTime(got[keys[0]]), joinedGroup) << "the join did not land in the running group";
    streamtest::StreamDecoder group = decodeGroup(got, keys[0], keys[1]);
    EXPECT_TRUE(group.errors().empty()) << group.errors()[0];
    std::vector<streamtest::Record> records = group.records();
    ASSERT_GT(records.size(), 2u);
    records.pop_back();  // the next group's key frame
    EXPECT_EQ(records[0].type, FRAME_TYPE_KEY);

    // The first viewer got the same group live.
    const std::vector<std::string> live = first.cameraData();
    const std::vector<size_t> liveKeys = keyUnitsIn(live);
    size_t same = 0;
    while (same + 1 < liveKeys.size() && keyUnitTime(live[liveKeys[same]]) != keyUnitTime(got[keys[0]])) ++same;
    ASSERT_LT(same + 1, liveKeys.size()) << "the first viewer has no such whole group";
    std::vector<streamtest::Record> liveRecords = decodeGroup(live, liveKeys[same], liveKeys[same + 1]).records();
    liveRecords.pop_back();
    EXPECT_TRUE(records == liveRecords) << "the joining viewer's first group (" << records.size()
                                        << " records) differs from the live one (" << liveRecords.size() << ")";

    size_t video = 0;
    for (const streamtest::Record& record : records) video += record.type != FRAME_TYPE_AUDIO;
    EXPECT_EQ(streamtest::decodedFrames((hub.dir().path() / "first-group.h264").string(),
                                        streamtest::exportAnnexB(group.header(), records)),
              static_cast<int>(video));
    EXPECT_FALSE(run->ended());
}

// A clip the camera recorded, played to a page viewer: the header block and every item come
// back over the data channel, and every video frame in them decodes.
TEST_F(HubPageViewers, APageViewerPlaysAStoredClip_EveryFrameDecodes) {
    const fs::path storage = hub.dir().path() / "hub-files" / "local_storage";
    ASSERT_TRUE(run->read(60, [&] { return !cameraaccount::filesIn(storage / "cache").empty(); })) << run->err();
    run->read(6);
    rtsp.kill();
    ASSERT_TRUE(run->read(60, [&] { return !cameraaccount::filesIn(storage / "storage").empty(); })) << run->err();
    const fs::path clip = cameraaccount::filesIn(storage / "storage")[0];

    PageViewer viewer(static_cast<unsigned short>(port));
    ASSERT_TRUE(connect(viewer, "page-viewer")) << run->err();
    MYJson::Value play(MYJson::objectValue);
    play["command"] = 1;
    play["fileName"] = clip.filename().string();
    play["offset"] = 0;
    // Before the access check the page plays nothing.
    viewer.send(FRAME_CMD_STORAGE_PLAYBACK, play);
    viewer.read(*run, std::chrono::seconds(3));
    EXPECT_EQ(viewer.count(FRAME_CMD_STORAGE_PLAYBACK_DATA), 0u);

    ASSERT_TRUE(check(viewer, accessToken())) << run->err();
    viewer.send(FRAME_CMD_STORAGE_PLAYBACK, play);
    std::string header, items;
    bool ended = false;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    size_t seen = 0;
    while (!ended && Clock::now() < deadline) {
        viewer.read(*run, std::chrono::milliseconds(100));
        for (; seen < viewer.frames.size(); ++seen) {
            if (viewer.frames[seen].cmd != FRAME_CMD_STORAGE_PLAYBACK_DATA) continue;
            const PlaybackMessage m = playbackMessage(viewer.frames[seen]);
            if (m.head["command"].asInt() == 5) header = m.bytes;
            if (m.head["command"].asInt() == 4) items += m.bytes;
            ended = ended || m.head["playend"].asInt() == 1;
        }
    }
    ASSERT_TRUE(ended) << "the clip did not play to its end\n" << run->err();
    ASSERT_FALSE(header.empty());

    // The items are the clip's stored bytes from its first key second on; put back behind the
    // header block at that place, the played clip decodes like the stored one.
    const std::string serverKey = KZBUtils::HexStringtoString(kServerKeyHex);
    const std::string cameraKey = KZBUtils::HexStringtoString(kCameraKeyHex);
    const std::string file = streamtest::readWholeFile(clip.string());
    const streamtest::StoredFile index = streamtest::decodeStoredFile(header, serverKey, cameraKey);
    const size_t first = index.header.offsets[0];
    ASSERT_EQ(file.size(), header.size() + first + items.size());
    EXPECT_TRUE(file.compare(0, header.size(), header) == 0) << "the header block";
    EXPECT_TRUE(file.compare(header.size() + first, items.size(), items) == 0) << "the items";
    const streamtest::StoredFile played =
        streamtest::decodeStoredFile(header + std::string(first, '\0') + items, serverKey, cameraKey);
    const streamtest::StoredFile stored = streamtest::decodeStoredFile(file, serverKey, cameraKey);
    EXPECT_TRUE(played.errors.empty()) << played.errors[0];
    size_t videoRecords = 0, storedVideoRecords = 0;
    for (const auto& record : played.records) videoRecords += record.type != FRAME_TYPE_AUDIO;
    for (const auto& record : stored.records) storedVideoRecords += record.type != FRAME_TYPE_AUDIO;
    EXPECT_GT(videoRecords, 10u);
    EXPECT_EQ(videoRecords, storedVideoRecords);
    EXPECT_EQ(streamtest::decodedFrames((hub.dir().path() / "played.h264").string(),
                                        streamtest::exportAnnexB(played.header, played.records)),
              static_cast<int>(videoRecords));
    EXPECT_FALSE(run->ended());
}

}  // namespace
