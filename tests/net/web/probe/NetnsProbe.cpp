// The listeners on fixed addresses and ports, run only inside a private network namespace
// (NetworkNamespace_test.cpp starts it there, with 192.168.1.20 on a veth device).

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "net/bridge/Exports.h"
#include "net/bridge/WebSocketDelegate.h"
#include "net/web/WebServer.h"
#include "net/web/WebServerSettings.h"
#include "tests/net/web/WebClient.h"

namespace {

// A LAN listener needs a page key: the test's own, so no settings store is made.
void useTestPageKey() {
    net::WebServerSettings settings = net::webServerSettings();
    settings.pageKey = std::string(64, 'a');
    net::setWebServerSettings(settings);
}

bool pingAnswers(const std::string& address, unsigned short port) {
    return webtest::get(port, "/ping", "", address).body == "OK";
}

TEST(Listeners, LanAddress_MainThereAndASecondOnLoopback) {
    net::WebServer server({}, nullptr);
    std::string error;
    ASSERT_TRUE(server.listen("192.168.1.20:8099", error)) << error;
    EXPECT_EQ(server.ports(), (std::vector<unsigned short>{8099, 8099}));
    server.start();
    EXPECT_TRUE(pingAnswers("192.168.1.20", 8099));
    EXPECT_TRUE(pingAnswers("127.0.0.1", 8099));
}

TEST(Listeners, LoopbackOrAllAddresses_OneListener) {
    for (const char* listen : {"127.0.0.1:9000", "0.0.0.0:9000"}) {
        net::WebServer server({}, nullptr);
        std::string error;
        ASSERT_TRUE(server.listen(listen, error)) << error;
        EXPECT_EQ(server.ports(), std::vector<unsigned short>{9000}) << listen;
        server.start();
        EXPECT_TRUE(pingAnswers("127.0.0.1", 9000)) << listen;
    }
}

// A listen text the main listener cannot take ends the process with status 1.
TEST(Listeners, NoColon_TheProcessEndsWithOne) {
    pid_t child = fork();
    if (child == 0) {
        useTestPageKey();
        WebSocketStart("192.168.1.20", nullptr);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

class Recorder : public WebSocketDelegate {
public:
    void onWebSocketData(unsigned long long socketId, const void* data, int length) override {
        inbox.add(socketId, data, length);
    }
    webtest::Inbox inbox;
};

// The exports as the hub calls them: the server serves on the calling thread for ever.
TEST(Exports, StartServesBothListeners_SendReachesThePage) {
    static Recorder recorder;
    useTestPageKey();
    std::thread([] { WebSocketStart("192.168.1.20:8099", &recorder); }).detach();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pingAnswers("192.168.1.20", 8099) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(pingAnswers("127.0.0.1", 8099));
    webtest::Page page(8099);
    ASSERT_TRUE(page.open());
    page.send("hi");
    const uint64_t id = recorder.inbox.waitFor("hi");
    ASSERT_NE(id, 0u);
    SendWebSocketData(id, "back", 4);
    boost::beast::error_code error;
    EXPECT_EQ(page.read(error), "back");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    // The exports' server serves on a thread of its own until the process ends.
    _exit(result);
}
