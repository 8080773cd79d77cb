#include <gtest/gtest.h>

#include "net/bridge/Exports.h"

namespace {

// Until the server is built, starting it returns at once and sends go nowhere. Called
// without a facade: the callbacks the stand-in logs through still link in.
TEST(WebServerStandIn, StartReturns_AndSendsAreIgnored) {
    WebSocketStart("127.0.0.1:0", nullptr);
    SendWebSocketData(1, "x", 1);
}

}  // namespace
