// The application object as the websocket delegate: a page is known from its first message,
// whatever it holds, and forgotten on "closeSocket".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell/Velqon.h"
#include "net/bridge/WebSocket.h"
#include "tests/net/bridge/FakeNetworkLayer.h"

namespace {

// The ids a broadcast reaches.
std::vector<unsigned long long> broadcastReaches() {
    FakeNetworkLayer layer;
    WebSocket::getInstance()->sendDataToAll("x");
    std::vector<unsigned long long> ids;
    for (const ExportCall& call : FakeNetworkLayer::calls()) {
        if (call.name == "SendWebSocketData") ids.push_back(call.socketId);
    }
    return ids;
}

void deliver(unsigned long long id, const std::string& text) {
    Velqon::getInstance()->onWebSocketData(id, text.data(), static_cast<int>(text.size()));
}

TEST(VelqonSockets, AnyMessageMakesThePageKnown_CloseSocketForgetsIt) {
    WebSocket::getInstance();  // binds the exports before the fake replaces them
    deliver(41, R"({"command":0,"action":"getHubStatus"})");
    deliver(42, "not json");
    deliver(43, R"({"no":"command"})");
    EXPECT_EQ(broadcastReaches(), (std::vector<unsigned long long>{41, 42, 43}));

    deliver(42, R"({"command":0,"action":"closeSocket"})");
    deliver(43, R"({"command":1,"action":"closeSocket"})");
    EXPECT_EQ(broadcastReaches(), (std::vector<unsigned long long>{41, 43}));

    for (unsigned long long id : {41, 43}) WebSocket::getInstance()->removeSocket(id);
}

}  // namespace
