// Every command of the local page's table, sent to the running hub program, gets its answer:
// a result, an error, or the end of a check that could not reach its camera. The hub runs
// beside the test cloud service in the network namespace the test runs in.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestCloudServer.h"

namespace {

struct PageCase {
    const char* action;
    std::string args;   // JSON object text
    const char* reply;  // the answer's action
    const char* error;  // the answer's error; "*" for any non-empty text
};

TEST(HubPageCommands, EveryActionIsAnsweredThroughTheProgram) {
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();

    HubCopy hub;
    const int port = closedLoopbackPort();
    const std::string closed = std::to_string(closedLoopbackPort());
    HubProcess run(hub, {"-l", "127.0.0.1:" + std::to_string(port), "-p", hub.dir().path().string()},
                   hub.dir().path().string(), {"VELQON_CONSOLE=1"});
    ASSERT_TRUE(coreReady(run, 60)) << run.err();
    webtest::Page page(static_cast<unsigned short>(port));
    ASSERT_TRUE(page.open());

    const std::string camera = R"("ip":"127.0.0.1","port":)" + closed;
    const std::vector<PageCase> cases = {
        {"getHubStatus", "{}", "getHubStatusCallback", ""},
        {"getHubInfo", "{}", "getHubInfoCallback", ""},
        {"linkAccount", R"({"username":"","password":"p","authCode":"1"})", "linkAccountCallback",
         "Email or Username cannot be empty!"},
        {"getONVIFCameraStreams", R"({"ipAddress":"127.0.0.1","port":80,"username":"u","password":"p"})",
         "getONVIFCameraStreamsCallback",
         "Cannot connect to your camera, please make sure it is in the same subnet or ONVIF is enabled!"},
        {"checkRTSPCameraVideoUrl", "{" + camera + R"(,"path":"/cam","username":"u","password":"p"})",
         "checkRTSPCameraVideoUrlCallback", "*"},
        {"addCamera", R"({"cameraData":{"payload":{"ip":"127.0.0.1","name":""}}})", "addCameraCallback",
         "Camera name cannot be empty!"},
    };
    for (const PageCase& c : cases) {
        page.send(pageCommand(c.action, jsonFromString(c.args)));
        const MYJson::Value reply = pageReplyTo(page, run, c.reply, 60);
        ASSERT_TRUE(reply.isObject()) << "no answer to " << c.action << "\n" << run.err();
        if (std::string(c.error) == "*")
            EXPECT_NE(reply["error"].asString(), "") << c.action;
        else
            EXPECT_EQ(reply["error"].asString(), c.error) << c.action;
    }
    // The page closes its socket: the hub forgets it, and a later command makes it known again.
    page.send(pageCommand("closeSocket"));
    page.send(pageCommand("getHubStatus"));
    EXPECT_TRUE(pageReplyTo(page, run, "getHubStatusCallback", 20).isObject());
    EXPECT_FALSE(run.ended());
}

}  // namespace
