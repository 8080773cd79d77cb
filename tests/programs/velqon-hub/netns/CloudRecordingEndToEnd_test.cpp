// The hub program end to end with cloud recording: linked from its page to an account of the
// test cloud service whose one camera (GStreamer's RTSP server) is on a continuous storage plan
// recording to B2, it cuts the camera's stream into a clip, asks the service for an upload
// address (0xB0), posts the clip to the B2 stand-in at that address over HTTPS with the test
// authority, and tells the service of the stored clip (0x57). The stored object is the
// clip's header block and packets, and it deciphers and decodes. All in the network namespace
// the test runs in.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>
#include <string>

#include "core/foundation/FileOps.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/UserDefault.h"
#include "core/stream/VideoFormat.h"
#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/ProcessStatus.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/B2Fixture.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/StreamDecoder.h"
#include "tests/support/TestCloudServer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCamera = 902;
constexpr int kHubId = 6001;  // the hub record the test service gives
const std::string kServerKeyHex = "5e1f2d3c4b5a69788796a5b4c3d2e1f0";
const std::string kCameraKeyHex = "1f2e3d4c5b6a79888796a5b4c3d2e1f4";
const std::string kToken = "b2-token-e2e";
const std::string kDownloadHost = "f000.download.velqon.test";

// The account's camera records not locally but on a continuous plan.
void setUpAccount(TestCloudServer& server, const RtspCamera& rtsp) {
    Json::Value plan;
    plan["id"] = 41;
    plan["account_id"] = 77;
    plan["camera_id"] = kCamera;
    plan["active"] = 1;
    plan["plan"] = "velqon_camera_7d_const";
    plan["billing_started"] = "2024-01-01 00:00:00";
    plan["billing_expired"] = "2099-01-01 00:00:00";
    Json::Value plans;
    plans.append(plan);
    ASSERT_TRUE(setUpRtspCameraAccount(server, rtsp, kCamera, kHubId, "driveway", kServerKeyHex, kCameraKeyHex, 0,
                                       plans));
}

// The hub's settings store, written before it starts: the test authority, the stand-in's
// name sent to its loopback port, the download host of the notice, and the service's web API.
void seedSettings(const fs::path& files, const B2Fixture& b2, const TestCloudServer& server,
                  const std::vector<std::pair<const char*, int>>& numbers = {}) {
    fs::create_directories(files);
    UserDefault settings(files.string() + "/", FileOps::system());
    ASSERT_TRUE(settings.load());
    b2.configure(&settings);
    for (const auto& [key, value] : numbers) settings.setIntegerForKey(key, value);
    settings.setStringForKey("b2DownloadHost", kDownloadHost);
    settings.setStringForKey("webAPIAddr", server.webApiAddr());
    settings.setStringForKey("defaultWebAPIAddr", server.webApiAddr());
    ASSERT_TRUE(settings.save());
}

// The hub started and linked to the account; false (with the reason logged) otherwise.
bool linkHub(HubProcess& run, int port) {
    if (!coreReady(run, 60)) return false;
    webtest::Page page(static_cast<unsigned short>(port));
    if (!page.open()) return false;
    MYJson::Value login(MYJson::objectValue);
    login["username"] = "owner@example.test";
    login["password"] = "hunter2-test";
    login["authCode"] = "481516";
    page.send(pageCommand("linkAccount", login));
    return pageReplyTo(page, run, "linkAccountCallback", 50)["result"].asString() == "OK";
}

// What a run of the hub recording two-second clips to B2 left: the clip notices, the requests
// the stand-in took, the hub's log and the clips left in its spool once the notices were in
// (and, when the run waits for their proof, the notices it still keeps).
struct ClipRun {
    bool awaitNoticeProof = false;
    std::vector<Json::Value> notices;
    std::vector<MYJson::Value> requests;
    std::string log;
    size_t spoolLeft = 0;
    size_t noticesLeft = 0;
    bool ended = false;
};

// The camera's clip notices the service read.
Json::Value noticeMatch() {
    Json::Value match;
    match["event"] = "frame";
    match["cmd"] = 0x57;
    match["json"]["cameraId"] = kCamera;
    return match;
}
// The clips the service read notices of between events `since` and `until`.
std::set<std::string> announcedNames(TestCloudServer& server, size_t since, size_t until) {
    std::set<std::string> names;
    for (const Json::Value& event : server.events(noticeMatch(), since))
        if (event["n"].asUInt64() < until) names.insert(event["json"]["fileName"].asString());
    return names;
}

// What a run does once the hub is linked, before the notices are counted.
using Midway = std::function<void(TestCloudServer& server, HubProcess& run, const fs::path& spool)>;

// The files in the hub's spool of one kind (".clip": the clips, ".notice": the notices it keeps
// until the service is known to have read them), and their bytes.
std::set<std::string> spoolFiles(const fs::path& spool, const std::string& kind, uintmax_t* bytes = nullptr) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(spool, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != kind) continue;
        names.insert(it->path().filename().string());
        if (bytes) *bytes += it->file_size(ec);
    }
    return names;
}
size_t spooled(const fs::path& spool, uintmax_t* bytes = nullptr) { return spoolFiles(spool, ".clip", bytes).size(); }

// The hub, its camera on a continuous plan posting to B2's address `which` (short pauses between
// attempts, `numbers` as more settings), until `clips` notices arrived and the spool emptied.
void recordClips(B2Fixture& b2, const std::string& which, const std::vector<std::pair<const char*, int>>& numbers,
                 int clips, ClipRun& out, const Midway& midway = {}) {
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    Json::Value credentials;
    credentials["members"]["uploadUrl"] = b2.url(which);
    credentials["members"]["authorizationToken"] = kToken;
    ASSERT_TRUE(server.setOverride(0xB0, credentials));
    RtspCamera rtsp({"--shared", "--frames", "100000", "--width", "320", "--height", "240"});
    setUpAccount(server, rtsp);

    HubCopy hub;
    const fs::path files = hub.dir().path() / "hub-files";
    std::vector<std::pair<const char*, int>> settings{
        {"cloudClipSeconds", 2}, {"clipRetryFirstMs", 300}, {"clipRetryMaxMs", 1200}};
    settings.insert(settings.end(), numbers.begin(), numbers.end());
    seedSettings(files, b2, server, settings);
    const int port = closedLoopbackPort();
    HubProcess run(hub, {"-l", "127.0.0.1:" + std::to_string(port), "-p", hub.dir().path().string(), "-r", "0MB"},
                   hub.dir().path().string(), {"VELQON_CONSOLE=1"});
    ASSERT_TRUE(linkHub(run, port)) << run.err();
    if (midway) midway(server, run, files / "clip_spool");
    if (::testing::Test::HasFatalFailure()) return;

    const Json::Value match = noticeMatch();
    std::optional<Json::Value> last;
    for (int i = 0; i < 120 && !last; ++i) {
        run.read(0.05);
        last = server.waitFor(match, 0.5, 0, clips);
    }
    ASSERT_TRUE(last) << run.err();
    for (int i = 0; i < 40; ++i) {
        out.spoolLeft = spooled(files / "clip_spool");
        if (out.spoolLeft == 0) break;
        run.read(0.05);
    }
    if (out.awaitNoticeProof) {
        // The proof of the last notices: the answer to the next heart-beat (10 s of quiet).
        run.read(40, [&] { return spoolFiles(files / "clip_spool", ".notice").empty(); });
        out.noticesLeft = spoolFiles(files / "clip_spool", ".notice").size();
    }
    out.notices = server.events(match);
    out.requests = b2.requests();
    out.log = run.err();
    out.ended = run.ended();
}

// Checks that every announced clip was stored once and announced once (those of `mayRepeat`, read
// by the service just before the link dropped, at most twice), in the order it was cut, and
// decodes; the number of refused requests and of gaps in the stream between announced clips.
void checkAnnounced(const B2Fixture& b2, const ClipRun& run, int& refused, int& gaps,
                    const std::set<std::string>& mayRepeat = {}) {
    refused = 0;
    gaps = 0;
    std::map<std::string, int> stored;
    for (const MYJson::Value& request : run.requests) {
        if (request["failed"].asBool())
            refused++;
        else
            stored[request["name"].asString()]++;
    }
    std::map<std::string, int> announced;
    uint32_t lastTime = 0;
    const Json::Value* previous = nullptr;
    for (size_t i = 0; i < run.notices.size(); ++i) {
        const Json::Value& notice = run.notices[i]["json"];
        const std::string name = notice["fileName"].asString();
        if (++announced[name] > 1) {
            EXPECT_TRUE(mayRepeat.count(name)) << name << " announced twice";
            EXPECT_LE(announced[name], 2) << name;
            continue;
        }
        EXPECT_EQ(stored[name], 1) << name;
        if (previous) {
            EXPECT_LT((*previous)["fileName"].asString(), name);
            EXPECT_LE((*previous)["startTime"].asUInt64(), notice["startTime"].asUInt64());
        }
        previous = &notice;
        const streamtest::StoredFile file =
            streamtest::decodeStoredFile(b2.file(name), KZBUtils::HexStringtoString(kServerKeyHex),
                                         KZBUtils::HexStringtoString(kCameraKeyHex));
        ASSERT_TRUE(file.errors.empty()) << name << ": " << file.errors[0];
        std::vector<uint32_t> times;  // of the video records
        for (const auto& record : file.records)
            if (record.type != FRAME_TYPE_AUDIO) times.push_back(record.time);
        ASSERT_FALSE(times.empty()) << name;
        if (lastTime != 0) {
            EXPECT_GE(times.front(), lastTime) << name;
            gaps += times.front() - lastTime >= 1000;  // a clip between is missing
        }
        lastTime = times.back();
    }
}

TEST(HubCloudRecording, ClipsTheStorageRefusesAreKeptAndEachIsStoredAndAnnouncedOnceInOrder) {
    B2Fixture b2;
    ClipRun run;
    recordClips(b2, "flaky3", {}, 6, run);  // HTTP 500 to the first three uploads
    int refused = 0, gaps = 0;
    checkAnnounced(b2, run, refused, gaps);
    EXPECT_EQ(refused, 3);
    EXPECT_EQ(gaps, 0) << "no clip missing";
    EXPECT_GE(run.notices.size(), 6u);
    EXPECT_EQ(run.spoolLeft, 0u) << "once the refused clips are stored, the spool holds nothing";
    EXPECT_FALSE(run.ended);
}

TEST(HubCloudRecording, AFullSpoolDropsItsOldestClipsAndRecordingGoesOn) {
    // Two clips stored, then eight refusals while clips of about 820 kB keep coming, into a spool
    // that holds two of them.
    B2Fixture b2;
    ClipRun run;
    recordClips(b2, "outage2x8", {{"clipSpoolBytes", 2000000}}, 6, run);
    int refused = 0, gaps = 0;
    checkAnnounced(b2, run, refused, gaps);
    EXPECT_EQ(refused, 8);
    EXPECT_EQ(gaps, 1) << "the oldest of the outage went, the newest were kept and all after";
    EXPECT_NE(run.log.find("oldest in a full spool, dropped"), std::string::npos);
    EXPECT_EQ(run.log.find("clip spool: no room"), std::string::npos);
    EXPECT_EQ(run.spoolLeft, 0u);
    EXPECT_FALSE(run.ended);
}

TEST(HubCloudRecording, ClipsClosedWhileTheCloudLinkIsDownAreStoredAndAnnouncedOnceAfterTheSignIn) {
    B2Fixture b2;
    ClipRun run;
    size_t keptOffline = 0;
    std::set<std::string> readBefore;
    recordClips(b2, "ok", {}, 7, run, [&](TestCloudServer& server, HubProcess& hub, const fs::path& spool) {
        ASSERT_TRUE(serviceFrame(server, hub, 0x57, 60, 0)) << "no first clip\n" << hub.err();
        Json::Value refuse;
        refuse["accept"] = "refuse";
        ASSERT_TRUE(server.setBehaviour("all", refuse));
        ASSERT_TRUE(server.closeConnections());
        const size_t outage = server.eventCount();
        readBefore = announcedNames(server, 0, outage);
        // Clips keep closing: each waits in the spool, and none goes to the storage meanwhile.
        ASSERT_TRUE(hub.read(30, [&] { return spooled(spool) >= 2; })) << hub.err();
        const size_t sent = b2.requests().size();
        ASSERT_TRUE(hub.read(30, [&] { return spooled(spool) >= 3; })) << hub.err();
        EXPECT_EQ(b2.requests().size(), sent) << "nothing is sent while the link is down";
        EXPECT_FALSE(serviceFrame(server, hub, 0x57, 0.1, outage));
        keptOffline = spooled(spool);
        Json::Value normal;
        normal["accept"] = "normal";
        ASSERT_TRUE(server.setBehaviour("all", normal));
        ASSERT_TRUE(serviceFrame(server, hub, 0x12, 60, server.eventCount())) << "no sign-in\n" << hub.err();
    });
    int refused = 0, gaps = 0;
    checkAnnounced(b2, run, refused, gaps, readBefore);  // no proof came for those before the drop
    EXPECT_GE(keptOffline, 3u);
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(gaps, 0) << "the clips of the outage are there";
    EXPECT_GE(run.notices.size(), 7u);
    EXPECT_EQ(run.spoolLeft, 0u);
    EXPECT_FALSE(run.ended);
}

TEST(HubCloudRecording, ANoticeTheServiceReadJustBeforeTheLinkDroppedIsAnnouncedAgainAfterTheSignIn) {
    // The service closes the link right after reading a clip notice: the hub has no proof it was
    // read (no answer to a later frame came), so it sends it again after the sign-in; every
    // notice with a proof goes once, and in the end the hub keeps none.
    B2Fixture b2;
    ClipRun run;
    run.awaitNoticeProof = true;
    std::string dropped;
    std::set<std::string> readBefore;
    recordClips(b2, "ok", {}, 6, run, [&](TestCloudServer& server, HubProcess& hub, const fs::path&) {
        Json::Value closeAfter;
        closeAfter["reply"] = false;
        closeAfter["close_after"] = true;
        closeAfter["times"] = 1;
        ASSERT_TRUE(server.setOverride(0x57, closeAfter));
        Json::Value closed;
        closed["event"] = "close";
        closed["by"] = "server";
        const std::optional<Json::Value> drop = serviceEvent(server, hub, closed, 60, 0);
        ASSERT_TRUE(drop) << hub.err();
        const size_t at = drop->get("n", 0).asUInt64();
        readBefore = announcedNames(server, 0, at);
        const std::vector<Json::Value> notices = server.events(noticeMatch(), 0);
        ASSERT_FALSE(notices.empty());
        dropped = notices.back()["json"]["fileName"].asString();
        ASSERT_TRUE(serviceFrame(server, hub, 0x12, 60, at)) << "no sign-in\n" << hub.err();
    });
    int refused = 0, gaps = 0;
    checkAnnounced(b2, run, refused, gaps, readBefore);
    int times = 0;
    for (const Json::Value& notice : run.notices) times += notice["json"]["fileName"].asString() == dropped;
    EXPECT_EQ(times, 2) << dropped << ": read, but no proof before the drop: sent again once";
    EXPECT_EQ(gaps, 0);
    EXPECT_GE(run.notices.size(), 6u);
    EXPECT_EQ(run.spoolLeft, 0u);
    EXPECT_EQ(run.noticesLeft, 0u) << "each notice proven read in the end";
    EXPECT_FALSE(run.ended);
}

TEST(HubCloudRecording, ANoticeTheServiceNeverReadIsAnnouncedOnceAfterTheSignIn) {
    // The service stops reading; a clip is stored and its notice queued or written; the link
    // drops with the notice unread. After the sign-in it is sent again: announced once.
    B2Fixture b2;
    ClipRun run;
    run.awaitNoticeProof = true;
    std::string unread;
    std::set<std::string> readBefore;
    recordClips(b2, "ok", {}, 6, run, [&](TestCloudServer& server, HubProcess& hub, const fs::path& spool) {
        ASSERT_TRUE(serviceFrame(server, hub, 0x57, 60, 0)) << "no first clip\n" << hub.err();
        Json::Value pause;
        pause["pause_read"] = true;
        ASSERT_TRUE(server.setBehaviour("app", pause));
        const size_t stored = b2.requests().size();
        const std::set<std::string> kept = spoolFiles(spool, ".notice");
        // The next clip stored, and its notice kept (queued for the link, or written into it).
        ASSERT_TRUE(hub.read(30, [&] {
            if (b2.requests().size() <= stored) return false;
            for (const std::string& name : spoolFiles(spool, ".notice"))
                if (!kept.count(name) && (kept.empty() || name > *kept.rbegin())) return true;
            return false;
        })) << hub.err();
        unread = b2.requests()[stored]["name"].asString();
        const size_t at = server.eventCount();
        ASSERT_TRUE(server.closeConnections("app"));
        pause["pause_read"] = false;
        ASSERT_TRUE(server.setBehaviour("app", pause));
        readBefore = announcedNames(server, 0, at);
        EXPECT_FALSE(readBefore.count(unread)) << "the service never read it";
        ASSERT_TRUE(serviceFrame(server, hub, 0x12, 60, at)) << "no sign-in\n" << hub.err();
    });
    int refused = 0, gaps = 0;
    checkAnnounced(b2, run, refused, gaps, readBefore);
    int times = 0;
    for (const Json::Value& notice : run.notices) times += notice["json"]["fileName"].asString() == unread;
    EXPECT_EQ(times, 1) << unread;
    EXPECT_EQ(gaps, 0);
    EXPECT_GE(run.notices.size(), 6u);
    EXPECT_EQ(run.spoolLeft, 0u);
    EXPECT_EQ(run.noticesLeft, 0u);
    EXPECT_FALSE(run.ended);
}

TEST(HubCloudRecording, StorageDownForAWhileLosesNoClipAndTheHubsMemoryStaysFlat) {
    // HTTP 500 to the first three uploads, then the storage down (connections closed unanswered)
    // for 16 s, three minutes scaled down, of about four clips.
    B2Fixture b2;
    ClipRun run;
    long before = 0, after = 0;
    size_t spooledDuring = 0;
    uintmax_t bytesBefore = 0, bytesAfter = 0;
    recordClips(b2, "flaky3down16", {}, 9, run, [&](TestCloudServer&, HubProcess& hub, const fs::path& spool) {
        const auto downs = [&] {
            int n = 0;
            for (const MYJson::Value& request : b2.requests()) n += request["down"].asBool();
            return n;
        };
        ASSERT_TRUE(hub.read(60, [&] { return downs() > 0 && spooled(spool) >= 2; })) << hub.err();
        before = statusField(hub.pid(), "VmRSS");
        const size_t first = spooled(spool, &bytesBefore);
        // While the storage is still down (once it is back, the spooled clips go at once).
        ASSERT_TRUE(hub.read(40, [&] { return spooled(spool) >= first + 2; })) << hub.err();
        after = statusField(hub.pid(), "VmRSS");
        spooledDuring = spooled(spool, &bytesAfter) - first;
    });
    int refused = 0, gaps = 0;
    checkAnnounced(b2, run, refused, gaps);
    EXPECT_GE(refused, 4);
    EXPECT_EQ(gaps, 0) << "no clip missing";
    EXPECT_GE(run.notices.size(), 9u);
    EXPECT_EQ(run.spoolLeft, 0u);
    EXPECT_GE(spooledDuring, 2u);
    // Clips of about 800 kB: held in memory, they would add at least what they take on disk.
    const long spooledKb = static_cast<long>((bytesAfter - bytesBefore) / 1024);
    EXPECT_LT(after - before, spooledKb) << "the spooled clips are on disk, not in memory: " << before << " kB, then "
                                         << after << " kB while the spool grew by " << spooledKb << " kB";
    EXPECT_FALSE(run.ended);
}

TEST(HubCloudRecording, ACameraOnAContinuousPlanHasItsClipUploadedToB2AndTheClipDecodes) {
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    B2Fixture b2;
    Json::Value credentials;
    credentials["members"]["uploadUrl"] = b2.url("ok");
    credentials["members"]["authorizationToken"] = kToken;
    ASSERT_TRUE(server.setOverride(0xB0, credentials));
    // A small picture, so the clip closes at a key frame (59 s or 2 MiB) rather than cut
    // mid-group by a full buffer.
    RtspCamera rtsp({"--shared", "--frames", "100000", "--width", "320", "--height", "240"});
    setUpAccount(server, rtsp);

    HubCopy hub;
    const fs::path files = hub.dir().path() / "hub-files";
    seedSettings(files, b2, server);
    const int port = closedLoopbackPort();
    HubProcess run(hub, {"-l", "127.0.0.1:" + std::to_string(port), "-p", hub.dir().path().string(), "-r", "0MB"},
                   hub.dir().path().string(), {"VELQON_CONSOLE=1"});
    ASSERT_TRUE(coreReady(run, 60)) << run.err();
    webtest::Page page(static_cast<unsigned short>(port));
    ASSERT_TRUE(page.open());
    MYJson::Value login(MYJson::objectValue);
    login["username"] = "owner@example.test";
    login["password"] = "hunter2-test";
    login["authCode"] = "481516";
    page.send(pageCommand("linkAccount", login));
    const MYJson::Value linked = pageReplyTo(page, run, "linkAccountCallback", 50);
    ASSERT_EQ(linked["result"].asString(), "OK") << run.err();

    // A continuous clip closes at the first key frame past 59 s (or at 2 MiB); then it is
    // posted and noticed.
    Json::Value match;
    match["json"]["cameraId"] = kCamera;
    const std::optional<Json::Value> notice = [&] {
        std::optional<Json::Value> found;
        for (int i = 0; i < 150 && !found; ++i) {
            run.read(0.05);
            found = server.waitForFrame(0x57, 1, 0, match);
        }
        return found;
    }();
    ASSERT_TRUE(notice) << run.err();
    EXPECT_TRUE(server.waitForFrame(0xB0, 1)) << "the upload address was never asked for";
    const Json::Value& clip = (*notice)["json"];
    EXPECT_EQ(clip["storageType"].asString(), "B2");
    EXPECT_EQ(clip["protocol"].asString(), "https");
    EXPECT_EQ(clip["bucket"].asString(), kDownloadHost);
    EXPECT_GT(clip["endTime"].asUInt64(), clip["startTime"].asUInt64());

    // The stand-in took one request: the four headers right, under the service's token.
    const std::vector<MYJson::Value> requests = b2.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0]["sha1_ok"].asBool());
    EXPECT_EQ(requests[0]["auth"].asString(), kToken);
    EXPECT_EQ(requests[0]["host"].asString(), "up.b2.velqon.test");
    EXPECT_EQ(requests[0]["name"].asString(), clip["fileName"].asString());
    const std::string object = b2.file(requests[0]["name"].asString());
    ASSERT_EQ(object.size(), requests[0]["body_length"].asUInt64());
    ASSERT_GT(object.size(), 708u);

    // The stored object is the header block and the packets behind it: every byte is read as
    // a record, and every video record decodes.
    const streamtest::StoredFile file =
        streamtest::decodeStoredFile(object, KZBUtils::HexStringtoString(kServerKeyHex),
                                     KZBUtils::HexStringtoString(kCameraKeyHex));
    ASSERT_TRUE(file.errors.empty()) << file.errors[0];
    EXPECT_EQ(file.header.blockSize, 708u);
    EXPECT_EQ(file.droppedTailBytes, 0u);
    EXPECT_GE(file.seconds.size(), 2u) << "the clip's key frames are indexed by second";
    size_t videoRecords = 0;
    for (const auto& record : file.records) videoRecords += record.type != FRAME_TYPE_AUDIO;
    ASSERT_GT(videoRecords, 50u);
    const std::string annexB = streamtest::exportAnnexB(file.header, file.records);
    EXPECT_EQ(streamtest::decodedFrames((hub.dir().path() / "clip.h264").string(), annexB),
              static_cast<int>(videoRecords));

    // No token in the frames the service saw.
    for (const Json::Value& event : server.events())
        EXPECT_EQ(Json::FastWriter().write(event).find(kToken), std::string::npos) << Json::FastWriter().write(event);
    EXPECT_FALSE(run.ended());
}

}  // namespace
