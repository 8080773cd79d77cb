// The hub program on a scratch folder, the test cloud service as its registration server on
// the deployment's own port, and a page on its websocket: the page's hub status is answered
// at once, and its account link once the hub has signed in to the account.

#include <gtest/gtest.h>

#include <string>

#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "tests/net/web/WebClient.h"
#include "tests/programs/velqon-hub/HubProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/TestCloudServer.h"

namespace {

// The next reply with `action`, skipping the broadcasts; null when none came in `seconds`.
// The hub's console output is drained meanwhile, so the hub never blocks on a full pipe.
MYJson::Value replyTo(webtest::Page& page, HubProcess& run, const std::string& action, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        run.read(0.05);
        boost::beast::error_code error;
        const std::string text = page.read(error, 1);
        if (error == boost::beast::error::timeout) continue;
        if (error) return MYJson::Value();
        const MYJson::Value reply = jsonFromString(text);
        if (reply["action"].asString() == action) return reply;
    }
    return MYJson::Value();
}

std::string command(const std::string& action, MYJson::Value args = MYJson::Value(MYJson::objectValue)) {
    args["command"] = 0;
    args["action"] = action;
    return jsonToString(args);
}

TEST(HubPageEndToEnd, HubStatusAndAccountLinkAreAnswered) {
    TestCloudServer::Options options;
    options.registerPort = static_cast<uint16_t>(REGISTER_SERVERR_PORT);
    TestCloudServer server(options);
    ASSERT_TRUE(server.start()) << server.error();

    HubCopy hub;
    const int port = closedLoopbackPort();
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    HubProcess run(hub, {"-l", listen, "-p", hub.dir().path().string()}, hub.dir().path().string(), {"VELQON_CONSOLE=1"});
    ASSERT_TRUE(eventually([&] { return webtest::get(static_cast<unsigned short>(port), "/ping").body == "OK"; }, 30));

    webtest::Page page(static_cast<unsigned short>(port));
    ASSERT_TRUE(page.open());
    page.send(command("getHubStatus"));
    MYJson::Value reply = replyTo(page, run, "getHubStatusCallback", 10);
    ASSERT_TRUE(reply.isObject());
    EXPECT_EQ(reply["error"].asString(), "");
    MYJson::Value status = jsonFromString(reply["result"].asString());
    EXPECT_EQ(status["hub_status"].asInt(), 0) << "a fresh hub is not linked";
    EXPECT_EQ(status["hub_id"].asInt(), 0);

    // The core takes the page's requests once it has started, after making the hub's keys.
    const auto key = hub.dir().path() / "hub-files" / "Key" / "publiceKey.pem";
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(key); }, 30));
    // The core takes the page's requests once it has started.
    ASSERT_TRUE(run.read(30, [&] { return run.err().find("Velqon: the core is ready") != std::string::npos; }))
        << run.err();
    MYJson::Value login(MYJson::objectValue);
    login["username"] = "owner@example.test";
    login["password"] = "hunter2-test";
    login["authCode"] = "481516";
    page.send(command("linkAccount", login));
    // The link's own time-out is 45 s; the sign-in answers well before it.
    reply = replyTo(page, run, "linkAccountCallback", 50);
    ASSERT_TRUE(reply.isObject()) << "no answer to linkAccount\n" << run.err();
    EXPECT_EQ(reply["error"].asString(), "");
    EXPECT_EQ(reply["result"].asString(), "OK");

    page.send(command("getHubStatus"));
    status = jsonFromString(replyTo(page, run, "getHubStatusCallback", 10)["result"].asString());
    EXPECT_EQ(status["hub_status"].asInt(), 2) << "linked from this page";
    EXPECT_TRUE(server.waitForFrame(0x11, 5).has_value()) << "the account login reached the service";
}

}  // namespace
