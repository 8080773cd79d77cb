// The hub program recording a camera that other clients join: the camera shares one stream
// and starts its clock again whenever a client starts playing it (the stand-in rewinds its
// pipeline). Another viewer copies the stream for 8 s every 25 s while the hub records three
// clips (scaled from a join every 65 s over five minutes: the joins still fall at ever other
// points of the clips, across their cuts too). Every clip holds a minute of video, every
// frame of it decodes, and its notice tells the same minute.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/LinkedHub.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/programs/velqon-hub/netns/StoredClips.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/StreamDecoder.h"
#include "tests/support/TestCloudServer.h"

namespace {

namespace fs = std::filesystem;

using namespace cameraaccount;
using namespace storedclips;

// A second client of the camera: ffmpeg copying the stream for 8 s, then away for 17 s, again
// and again until the object goes.
class JoiningViewer {
public:
    explicit JoiningViewer(const std::string& url) : m_thread([this, url] { run(url); }) {}
    ~JoiningViewer() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // The joins so far and the errors of those that failed.
    int joins() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_joins;
    }
    std::vector<std::string> failures() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_failures;
    }

private:
    void run(const std::string& url) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The first join 12 s into the first clip.
        for (auto pause = std::chrono::seconds(12); !m_wake.wait_for(lock, pause, [this] { return m_stop; });
             pause = std::chrono::seconds(17)) {
            lock.unlock();
            std::string err;
            const int status = streamtest::runProgram("ffmpeg", {"-v", "error", "-timeout", "5000000", "-rtsp_transport",
                                                                 "tcp", "-i", url, "-t", "8", "-c", "copy", "-f", "null", "-"},
                                                      nullptr, &err);
            lock.lock();
            ++m_joins;
            if (status != 0) m_failures.push_back(err);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    int m_joins = 0;
    std::vector<std::string> m_failures;
    std::thread m_thread;
};

TEST(HubSharedCamera, ClientsJoiningAndLeavingAgainAndAgainLeaveAMinuteInEachClipAndItsNotice) {
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    RtspCamera rtsp({"--shared", "--rewind-on-join", "--frames", "1000000", "--width", "320", "--height", "240"});
    setUp(server, rtsp);

    LinkedHub hub;
    ASSERT_TRUE(hub.startRecording());
    HubProcess& run = *hub.run;
    Json::Value match;
    match["event"] = "frame";
    match["cmd"] = 0x57;
    match["json"]["cameraId"] = kCamera;
    std::vector<Json::Value> notices;
    {
        JoiningViewer viewer(rtsp.url());
        auto lastLook = std::chrono::steady_clock::now();
        run.read(240, [&] {
            if (std::chrono::steady_clock::now() - lastLook < std::chrono::milliseconds(500)) return false;
            lastLook = std::chrono::steady_clock::now();
            notices = server.events(match);
            return notices.size() >= 3;
        });
        EXPECT_GE(viewer.joins(), 6);
        for (const std::string& failure : viewer.failures()) ADD_FAILURE() << "a join failed: " << failure;
    }
    ASSERT_GE(notices.size(), 3u) << "the clips did not finish\n" << run.err();

    std::set<std::string> names;
    for (const Json::Value& notice : notices) {
        const std::string name = notice["json"]["fileName"].asString();
        SCOPED_TRACE(name);
        EXPECT_TRUE(names.insert(name).second) << "announced twice";
        const int64_t noticed = noticedSpan(notice);
        EXPECT_GE(noticed, 55000);
        EXPECT_LE(noticed, 65000);

        const StoredClip clip = readStoredClip(hub.storage() / "storage" / name);
        EXPECT_TRUE(clip.file.errors.empty()) << clip.file.errors[0];
        ASSERT_GT(clip.video.size(), 1u);
        EXPECT_GE(clip.span(), 55000);
        EXPECT_LE(clip.span(), 65000);
        EXPECT_LE(std::abs(clip.span() - noticed), 2000) << "video " << clip.span() << " ms, notice " << noticed << " ms";
        // 25 frames a second; the joins cost none.
        EXPECT_GE(clip.video.size(), 25u * 55);
        const std::string annexB = streamtest::exportAnnexB(clip.file.header, clip.video);
        EXPECT_EQ(streamtest::decodedFrames((hub.copy.dir().path() / "clip.h264").string(), annexB),
                  static_cast<int>(clip.video.size()));
    }
    EXPECT_FALSE(run.ended());
}

}  // namespace
