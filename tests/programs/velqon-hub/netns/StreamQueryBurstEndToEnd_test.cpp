// A page's burst of ONVIF stream queries to a camera that never answers, while the hub
// records the test service's camera: one query runs at a time, every request is answered
// (the first with its failure, the others busy), the hub's threads and descriptors stay
// near their idle counts, and the recording goes on.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>

#include "core/foundation/JsonText.h"
#include "tests/programs/velqon-hub/ProcessStatus.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/LinkedHub.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace {

// Bytes recorded so far: the clips being written and the finished ones.
uintmax_t recordedBytes(const LinkedHub& hub) { return cameraaccount::recordedBytes(hub.storage()); }

// A camera that takes the connection and never answers: each query waits out its time-out.
class SilentCamera {
public:
    SilentCamera() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, "10.77.0.2", &at.sin_addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(m_fd, 64) != 0) return;
        socklen_t length = sizeof at;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &length);
        m_port = ntohs(at.sin_port);
    }
    ~SilentCamera() { close(m_fd); }
    SilentCamera(const SilentCamera&) = delete;
    SilentCamera& operator=(const SilentCamera&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(HubStreamQueryBurst, FiveHundredQueriesToASilentCamera_OneAtATime_EachAnswered_RecordingGoesOn) {
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    RtspCamera rtsp({"--shared", "--frames", "100000", "--width", "320", "--height", "240", "--fps", "25", "--gop",
                     "25"});
    cameraaccount::setUp(server, rtsp);
    LinkedHub hub;
    ASSERT_TRUE(hub.startRecording());
    SilentCamera camera;
    ASSERT_NE(camera.port(), 0);

    const pid_t pid = hub.run->pid();
    // The hub's own threads have started once their count holds for two seconds.
    long threads = statusField(pid, "Threads");
    for (int still = 0; still < 4;) {
        hub.run->read(0.5);
        const long now = statusField(pid, "Threads");
        still = now == threads ? still + 1 : 0;
        threads = now;
    }
    const long descriptors = openDescriptors(pid);
    const uintmax_t recordedBefore = recordedBytes(hub);

    MYJson::Value query(MYJson::objectValue);
    query["ipAddress"] = "10.77.0.2";
    query["port"] = camera.port();
    query["username"] = "";
    query["password"] = "";
    const std::string text = pageCommand("getONVIFCameraStreams", query);
    constexpr int kQueries = 500;
    long mostThreads = threads, mostDescriptors = descriptors;
    for (int i = 0; i < kQueries; ++i) {
        hub.page->send(text);
        if (i % 50 == 0) {
            mostThreads = std::max(mostThreads, statusField(pid, "Threads"));
            mostDescriptors = std::max(mostDescriptors, openDescriptors(pid));
        }
    }
    int busy = 0;
    std::string last;
    for (int answered = 0; answered < kQueries;) {
        hub.run->read(0);
        boost::beast::error_code error;
        const MYJson::Value reply = jsonFromString(hub.page->read(error, 40));
        ASSERT_FALSE(error) << error.message() << " after " << answered << " answers\n" << hub.run->err();
        if (reply["action"].asString() != "getONVIFCameraStreamsCallback") continue;
        ++answered;
        last = reply["error"].asString();
        busy += last == "The hub is checking another camera, please try again later!";
        mostThreads = std::max(mostThreads, statusField(pid, "Threads"));
        mostDescriptors = std::max(mostDescriptors, openDescriptors(pid));
    }
    EXPECT_EQ(busy, kQueries - 1);
    EXPECT_EQ(last.rfind("Cannot connect to your camera", 0), 0u) << "the first is answered last: " << last;
    EXPECT_LE(mostThreads - threads, 3) << "threads before: " << threads << ", most: " << mostThreads;
    EXPECT_LT(mostDescriptors - descriptors, 100);
    const uintmax_t recordedAfter = recordedBytes(hub);
    EXPECT_GT(recordedAfter, recordedBefore) << "the recording went on";
    hub.run->read(2);
    EXPECT_GT(recordedBytes(hub), recordedAfter) << "and goes on after";
    EXPECT_FALSE(hub.run->ended()) << hub.run->err();
}

}  // namespace
