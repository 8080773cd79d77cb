// The hub program on a scratch folder, the test cloud service as its registration server on
// the deployment's own port, and a page on its websocket: the page's hub status is answered
// at once, and its account link once the hub has signed in to the account.

#include <gtest/gtest.h>

#include <string>

#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/programs/velqon-hub/netns/PageSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestCloudServer.h"

namespace {

TEST(HubPageEndToEnd, HubStatusAndAccountLinkAreAnswered) {
    TestCloudServer server(registrationServiceOptions());
    ASSERT_TRUE(server.start()) << server.error();

    HubCopy hub;
    const int port = closedLoopbackPort();
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    HubProcess run(hub, {"-l", listen, "-p", hub.dir().path().string()}, hub.dir().path().string(), {"VELQON_CONSOLE=1"});
    ASSERT_TRUE(eventually([&] { return webtest::get(static_cast<unsigned short>(port), "/ping").body == "OK"; }, 30));

    webtest::Page page(static_cast<unsigned short>(port));
    ASSERT_TRUE(page.open());
    page.send(pageCommand("getHubStatus"));
    MYJson::Value reply = pageReplyTo(page, run, "getHubStatusCallback", 10);
    ASSERT_TRUE(reply.isObject());
    EXPECT_EQ(reply["error"].asString(), "");
    MYJson::Value status = jsonFromString(reply["result"].asString());
    EXPECT_EQ(status["hub_status"].asInt(), 0) << "a fresh hub is not linked";
    EXPECT_EQ(status["hub_id"].asInt(), 0);

    // The core takes the page's requests once it has started, after making the hub's keys.
    const auto key = hub.dir().path() / "hub-files" / "Key" / "publiceKey.pem";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(key); }, 30));
    // The core takes the page's requests once it has started.
    ASSERT_TRUE(coreReady(run, 30)) << run.err();
    MYJson::Value login(MYJson::objectValue);
    login["username"] = "owner@example.test";
    login["password"] = "hunter2-test";
    login["authCode"] = "481516";
    page.send(pageCommand("linkAccount", login));
    // The link's own time-out is 45 s; the sign-in answers well before it.
    reply = pageReplyTo(page, run, "linkAccountCallback", 50);
    ASSERT_TRUE(reply.isObject()) << "no answer to linkAccount\n" << run.err();
    EXPECT_EQ(reply["error"].asString(), "");
    EXPECT_EQ(reply["result"].asString(), "OK");

    page.send(pageCommand("getHubStatus"));
    status = jsonFromString(pageReplyTo(page, run, "getHubStatusCallback", 10)["result"].asString());
    EXPECT_EQ(status["hub_status"].asInt(), 2) << "linked from this page";
    EXPECT_TRUE(server.waitForFrame(0x11, 5).has_value()) << "the account login reached the service";
}

}  // namespace
