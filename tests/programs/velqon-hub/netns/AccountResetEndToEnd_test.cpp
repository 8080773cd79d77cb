// The hub program recording a camera when the cloud answers its relogin with code 102 (the
// account was reset): the hub lets go of the camera, its page reports it unlinked, and its
// log does not go on repeating itself.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "core/foundation/JsonText.h"
#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/CameraAccount.h"
#include "tests/programs/velqon-hub/netns/LinkedHub.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/RtspCamera.h"
#include "tests/support/TestCloudServer.h"

namespace {

namespace fs = std::filesystem;

using namespace cameraaccount;

// Established TCP connections (IPv4 and IPv6) whose far end is loopback port `port`.
int connectionsTo(int port) {
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const size_t colon = remote.rfind(':');
            if (state == "01" && colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
                ++count;
        }
    }
    return count;
}

// The most times one line of `text` occurs, its digits ignored (times, counters).
int mostRepeats(const std::string& text, std::string* which) {
    std::map<std::string, int> seen;
    std::istringstream lines(text);
    std::string line;
    int most = 0;
    while (std::getline(lines, line)) {
        const std::string shape = std::regex_replace(line, std::regex("[0-9]+"), "#");
        if (++seen[shape] > most) {
            most = seen[shape];
            *which = shape;
        }
    }
    return most;
}

int hubStatus(webtest::Page& page, HubProcess& run) {
    page.send(pageCommand("getHubStatus"));
    const MYJson::Value reply = pageReplyTo(page, run, "getHubStatusCallback", 10);
    return jsonFromString(reply["result"].asString())["hub_status"].asInt();
}

TEST(HubAccountReset, ARelogin102LetsGoOfTheCameraAndThePageShowsTheHubUnlinked) {
    std::signal(SIGPIPE, SIG_IGN);
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();
    RtspCamera rtsp({"--shared", "--frames", "1000000", "--width", "320", "--height", "240"});
    setUp(server, rtsp);
    const int cameraPort = std::stoi(rtsp.url().substr(rtsp.url().rfind(':') + 1));

    LinkedHub hub;
    ASSERT_TRUE(hub.startRecording());
    HubProcess& run = *hub.run;
    webtest::Page& page = *hub.page;
    ASSERT_GE(connectionsTo(cameraPort), 1) << "the hub reads the camera";
    ASSERT_EQ(hubStatus(page, run), 2);

    // The link drops; the hub signs in again and hears that the account was reset.
    Json::Value reset;
    reset["status"] = 0;
    reset["members"]["code"] = 102;
    ASSERT_TRUE(server.setOverride(0x12, reset));
    const size_t since = server.eventCount();
    ASSERT_TRUE(server.closeConnections());
    ASSERT_TRUE(serviceFrame(server, run, 0x12, 60, since)) << "no relogin\n" << run.err();

    run.read(5);
    const size_t logged = run.err().size();
    EXPECT_EQ(connectionsTo(cameraPort), 0) << "an RTSP session outlived the reset\n" << run.err();
    EXPECT_EQ(hubStatus(page, run), 0) << "the page still shows the reset account linked";
    run.read(5);
    std::string which;
    EXPECT_LE(mostRepeats(run.err().substr(logged), &which), 3) << which;
    EXPECT_FALSE(run.ended());
}

}  // namespace
