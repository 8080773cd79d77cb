/*
 * Tests the WebSocket singleton: which pages a send reaches, how the server is started, and where
 * incoming data goes. The singleton keeps its page list and delegate between tests, so the fixture
 * removes the known ids before and after each test, and a test that sets a delegate clears it
 * again. Outgoing calls are read from the recorders of FakeNetworkLayer. A start without a
 * delegate ends the process, so that case runs in a forked child whose output and exit status the
 * parent checks.
 */
#include "net/bridge/WebSocket.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/bridge/Callbacks.h"
#include "net/bridge/WebSocketDelegate.h"
#include "tests/net/bridge/FakeNetworkLayer.h"
#include "tests/net/bridge/RacingFirstCall.h"

namespace {

class RecordingWebSocketDelegate : public WebSocketDelegate {
public:
    void onWebSocketData(unsigned long long socketId, const void* data, int length) override {
        // Keeps id and text as one string: id 9 with "x" becomes "9 x". The bytes are copied,
        // because they are only borrowed for the call.
        messages.push_back(std::to_string(socketId) + " " +
                           std::string(static_cast<const char*>(data), static_cast<size_t>(length)));
    }
    std::vector<std::string> messages;
};

// The singleton's page list outlives a test: each test starts from an empty one.
class WebSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These are the ids the tests add or remove. A test that adds another id must list it
        // here, or that page stays for the next test.
        for (unsigned long long id : {1ull, 3ull, 5ull, 7ull, 42ull}) socket->removeSocket(id);
    }
    void TearDown() override { SetUp(); }

    // The pages each send went to, in order.
    static std::vector<unsigned long long> sentTo() {
        std::vector<unsigned long long> ids;
        for (const auto& call : FakeNetworkLayer::calls()) ids.push_back(call.socketId);
        return ids;
    }

    // Must stay above fake: members are initialised in this order, so the recorders go in after
    // getInstance has bound the real exports, if this is its first call.
    WebSocket* socket = WebSocket::getInstance();
    FakeNetworkLayer fake;
};

TEST_F(WebSocketTest, SendData_ToAKnownPage_PassesTheText) {
    socket->addOrUpdateSocket(42);
    socket->sendData(42, "{\"action\":\"hubInfo\"}");
    ASSERT_EQ(FakeNetworkLayer::names(), std::vector<std::string>{"SendWebSocketData"});
    EXPECT_EQ(FakeNetworkLayer::calls()[0].socketId, 42u);
    EXPECT_EQ(FakeNetworkLayer::calls()[0].text, "{\"action\":\"hubInfo\"}");
    // The text has 20 characters; the length does not count the terminating zero.
    EXPECT_EQ(FakeNetworkLayer::calls()[0].numbers, std::vector<int>{20});
}

TEST_F(WebSocketTest, SendData_ToAnUnknownPage_SendsNothing) {
    socket->addOrUpdateSocket(3);
    socket->sendData(5, "text");
    EXPECT_TRUE(FakeNetworkLayer::calls().empty());
}

TEST_F(WebSocketTest, SendDataToAll_WithNoPages_SendsNothing) {
    socket->sendDataToAll("text");
    EXPECT_TRUE(FakeNetworkLayer::calls().empty());
}

TEST_F(WebSocketTest, SendDataToAll_GoesInAscendingOrderOfId) {
    socket->addOrUpdateSocket(5);
    socket->addOrUpdateSocket(3);
    // Adding 5 again must not make a second entry: 5, 3, 5 are added and the sends go to 3 and 5,
    // once each.
    socket->addOrUpdateSocket(5);
    socket->sendDataToAll("all");
    EXPECT_EQ(sentTo(), (std::vector<unsigned long long>{3, 5}));
}

TEST_F(WebSocketTest, RemoveSocket_OfAnAbsentId_ChangesNothing) {
    socket->addOrUpdateSocket(3);
    socket->removeSocket(7);
    socket->sendDataToAll("all");
    EXPECT_EQ(sentTo(), std::vector<unsigned long long>{3});

    // Drops the send to page 3 from above, so the check below sees only what follows its removal.
    FakeNetworkLayer::calls().clear();
    socket->removeSocket(3);
    socket->sendData(3, "gone");
    EXPECT_TRUE(FakeNetworkLayer::calls().empty());
}

TEST_F(WebSocketTest, Start_WithADelegate_ServesThroughTheNetworkLayer) {
    RecordingWebSocketDelegate delegate;
    socket->delegate = &delegate;
    socket->start("127.0.0.1:8088");
    // The delegate is a local of this test while the singleton lives on. It is cleared before the
    // ASSERT, which could leave the test early.
    socket->delegate = nullptr;
    ASSERT_EQ(FakeNetworkLayer::names(), std::vector<std::string>{"WebSocketStart"});
    EXPECT_EQ(FakeNetworkLayer::calls()[0].text, "127.0.0.1:8088");
    // The recorder keeps a void pointer, so the address must be that of the WebSocketDelegate
    // base, the type the facade holds.
    EXPECT_EQ(FakeNetworkLayer::calls()[0].delegate, static_cast<WebSocketDelegate*>(&delegate));
}

TEST_F(WebSocketTest, DataCallback_ReachesTheDelegateItNames_NotTheFacades) {
    RecordingWebSocketDelegate facadeDelegate, named;
    socket->delegate = &facadeDelegate;
    // The cast fixes which address becomes the delegate argument. The length 13 covers the whole
    // text without its terminating zero.
    onWebSocketData(static_cast<WebSocketDelegate*>(&named), 9, "{\"command\":1}", 13);
    // A null delegate is dropped, and it does not fall back to the facade's own.
    onWebSocketData(nullptr, 9, "x", 1);
    socket->delegate = nullptr;
    EXPECT_TRUE(facadeDelegate.messages.empty());
    EXPECT_EQ(named.messages, std::vector<std::string>{"9 {\"command\":1}"});
}

TEST_F(WebSocketTest, Utilities_CopyAndFreeTheReturnedTexts) {
    FakeNetworkLayer::returnedText() = "{\"free\":10}";
    EXPECT_EQ(socket->getDirectoryUsage("/data"), "{\"free\":10}");
    FakeNetworkLayer::returnedText() = "/opt/velqon/velqon-hub";
    EXPECT_EQ(socket->getGetExePath(), "/opt/velqon/velqon-hub");
    ASSERT_EQ(FakeNetworkLayer::names(), (std::vector<std::string>{"DirectoryUsage", "GetExePath"}));
    EXPECT_EQ(FakeNetworkLayer::calls()[0].text, "/data");
}

// Started without a delegate, the process ends before anything listens. Run in a child:
// the child's stdout goes to a pipe, and its network layer records whether a listener was
// asked for.
TEST(WebSocketStart, WithoutADelegate_PrintsTheMessage_AndEndsWithStatus1) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Standard output becomes the pipe's write end. Both original descriptors are then closed,
        // so the pipe ends when the child exits.
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        WebSocket* socket = WebSocket::getInstance();
        // Assigned after getInstance, which binds the real exports on its first call. Status 3
        // means a listener was asked for, 4 that start returned, and 1 is the expected end. The
        // flush is needed because _exit does not write out buffered output.
        t_WebSocketStart = [](const char*, void*) {
            std::fputs("LISTENER OPENED", stdout);
            std::fflush(stdout);
            _exit(3);
        };
        socket->delegate = nullptr;
        socket->start("127.0.0.1:0");
        _exit(4);
    }
    // As long as the parent held a write end itself, the read loop would never see the end of the
    // pipe.
    close(out[1]);
    std::string printed;
    char buffer[256];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) printed.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Rules out a death by signal, for which WEXITSTATUS has no meaning.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(printed, "Please set WebSocket delegate first!");
}

TEST(WebSocketInstance, EightThreadsRacingTheFirstCall_GetOneObject) {
    EXPECT_EQ(distinctInstancesFromRacingThreads(&WebSocket::getInstance), 1u);
    // Getting the instance also binds this facade's pointers to the real exports.
    EXPECT_EQ(t_GetExePath, &GetExePath);
}

}  // namespace
