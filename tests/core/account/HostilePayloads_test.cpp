/*
 * Feeds malformed, mistyped and very deep payloads to the account's frame handling, and checks
 * that no exception escapes and that work goes on afterwards. One table supplies both tests: the
 * first hands the payloads straight to the dispatcher, the second queues them on the link and lets
 * a single session tick take them. Each test then clears `appMessages`, sends one more frame and
 * expects exactly one application message from it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/account/SessionFixture.h"
#include "tests/support/LogCapture.h"

namespace {

struct HostilePayload {
    const char* name;
    std::string bytes;
};

// Opens `depth` levels and closes none, so the text is incomplete as well as deep: "[" with depth
// 3 gives "[[[".
std::string deepNesting(const std::string& open, size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    return text;
}

// Shapes no handler expects, each aimed at the members handlers read.
const std::vector<HostilePayload>& hostilePayloads() {
    // Built once and shared by both tests, as the deep texts run to hundreds of thousands of
    // bytes. The entry with zero bytes needs its explicit length, since a plain C string would end
    // at the first one.
    static const std::vector<HostilePayload> payloads = {
        {"Empty", ""},
        {"NotJson", "code=4&cameraId=44"},
        {"TruncatedObject", R"({"code":4,"cameraId":)"},
        {"Array", R"([{"code":4},{"cameraId":44}])"},
        {"Null", "null"},
        {"Number", "4"},
        {"Text", R"("cameraId")"},
        {"WrongMemberTypes",
         R"({"code":"4","cameraId":"44","type":7,"info":"x","status":[1],"direction":{},"parameters":12})"},
        {"InfoOfWrongShape", R"({"type":"camera remove","info":[1,2]})"},
        {"HugeNumbers",
         R"({"code":18446744073709551616,"cameraId":1e400,"direction":-9223372036854775809,)"
         R"("type":"schedule remove","info":{"id":1e300}})"},
        {"PlanWithHugeAndNegativeTimes",
         R"({"type":"Add E2EE_Plan","info":{"DID":"","accountId":1e20,"const_start":-1,"end":1e300,)"
         R"("motion_start":"soon"}})"},
        {"ParametersObjectNotText", R"({"cameraId":44,"parameters":{"is_live":1}})"},
        {"ParametersDeeplyNested", R"({"cameraId":44,"parameters":")" + deepNesting("[", 50000) + R"("})"},
        {"DeepArrays", deepNesting("[", 200000)},
        {"DeepObjects", deepNesting(R"({"a":)", 100000)},
        {"BinaryBytes", std::string("\xFF\x00\xFE{\"code\":4}\x00\x80", 14)},
        {"RingWithHugeId", R"({"type":"ring","info":{"id":1e20}})"},
    };
    return payloads;
}

}  // namespace

class HostilePayloads : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        installHub();
        // Several payloads name camera 44, so they can get past a check for the hub's own id.
        setHubCamera(44);
        account.setUserId(3);
    }
};

// Every payload shape under every command, type and origin: nothing throws out of the
// dispatcher, and the account still handles the next good frame.
TEST_F(HostilePayloads, NoPayloadThrowsOutOfTheDispatcherUnderAnyCommand) {
    LogCapture log;
    for (const HostilePayload& payload : hostilePayloads()) {
        // An int counter, because a uint8_t would wrap from 255 to 0 and the loop would not end.
        // 17 payloads, 256 commands, 2 types and 2 origins make 17408 dispatches.
        for (int cmd = 0; cmd < 256; ++cmd) {
            for (uint8_t type : {uint8_t{0}, uint8_t{1}}) {
                for (FrameOrigin origin : {FrameOrigin::Cloud, FrameOrigin::DataChannel}) {
                    EXPECT_NO_THROW(dispatch(static_cast<uint8_t>(cmd), type, payload.bytes, origin))
                        << payload.name << " cmd " << cmd << " type " << int(type);
                }
            }
        }
    }
    // Not even the dispatcher's last-resort catch was needed.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("onServerFrameEvent"), std::string::npos) << line;
    appMessages.clear();
    dispatch(FRAME_CMD_EVENT_BROADCAST, 0, R"({"type":"camera add","info":{"id":9}})");
    EXPECT_EQ(appMessages.size(), 1u);
    // ASSERT, because the next line indexes the list. A size of 1 also shows that no earlier
    // payload left an entry behind.
    ASSERT_EQ(account.getOtherCameraList().size(), 1u);
    EXPECT_EQ(account.getOtherCameraList()[0].iCameraId, 9u);
}

// The same frames through the core thread's tick: the tick drains them all, and the next
// tick still runs and dispatches.
TEST_F(HostilePayloads, TheTickDrainsHostileFramesAndKeepsTicking) {
    AccountData* session = AccountData::getInstance();
    connectLink();
    for (const HostilePayload& payload : hostilePayloads()) {
        for (int cmd = 0; cmd < 256; ++cmd) {
            if (cmd == FRAME_CMD_NET_ERROR || cmd == FRAME_CMD_FACTORY_DEFAULT) continue;  // resets: covered above
            link->pushNetworkRecData(static_cast<uint8_t>(cmd), 0, kCloudSender, 0, payload.bytes);
            link->pushNetworkRecData(static_cast<uint8_t>(cmd), 1, kViewer, 0, payload.bytes, FrameOrigin::DataChannel);
        }
    }
    // One call has to take the whole backlog: a frame left over could add its own message to the
    // count below.
    EXPECT_NO_THROW(session->update(0.1f));
    appMessages.clear();
    link->pushNetworkRecData(FRAME_CMD_EVENT_BROADCAST, 0, kCloudSender, 0, "{}");
    session->update(0.1f);
    EXPECT_EQ(appMessages.size(), 1u);
    session->setSendCameraInfoTime(0);
}
