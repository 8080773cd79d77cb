// The link's timers, stepped 0.5 s at a time as the update thread ticks, against the test
// cloud server: heart-beats, the heart-beat and read time-outs, and a link kept alive by
// the lone heart-beat sign.
#include <functional>

#include "tests/core/cloudlink/LinkFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LogCapture.h"

namespace linktest {
namespace {

// What one runTicks call saw, in ticks of 0.5 s counted from 1, so tick 21 stands for 10.5 s of
// link time.
struct Timeline {
    std::vector<int> heartBeats;  // ticks at which a heart-beat was queued
    int dropTick = 0;             // tick at which the link was marked down (0: never)
};

// Runs `ticks` update ticks; after each, keep-alive passes until one has nothing to do.
Timeline runTicks(LinuxNetMgr& link, int ticks, const std::function<void()>& afterHeartBeat = {}) {
    Timeline timeline;
    for (int tick = 1; tick <= ticks; ++tick) {
        link.Process(0.5f);
        // Read after Process and before the passes, so a rise seen below comes from this tick's
        // SendFrame calls.
        const int before = link.getHeartBeatCount();
        // Latched, because a later pass of the same tick can set the count back: the fifth
        // unanswered heart-beat raises it to 5, and the next pass drops the link and clears it to
        // 0.
        bool beat = false;
        while (link.SendFrame()) beat = beat || link.getHeartBeatCount() > before;
        // Recorded before the state is looked at, so a heart-beat in the very tick of the drop
        // still gets into the list.
        if (beat) {
            timeline.heartBeats.push_back(tick);
            // The passes are over and no link time has gone by, so the callback can read the
            // server's answer within the heart-beat's own tick.
            if (afterHeartBeat) afterHeartBeat();
        }
        if (link.GetConnectState() != 1) {
            timeline.dropTick = tick;
            break;
        }
    }
    return timeline;
}

// The first heart-beat comes after 21 quiet ticks and the following ones 11 ticks apart, so a
// fifth would be due at tick 65. The read time-out gets there first, at tick 62.
TEST_F(LinkTest, ASilentServerGetsHeartBeatsAndIsDroppedAtTheReadTimeOut) {
    setBehaviour("app", "accept", "silent");
    LogCapture logs;
    LinuxNetMgr& link = connectedLink(server.appPort());
    auto conn = server.waitForConnection("app", kWait);
    ASSERT_TRUE(conn);

    Timeline timeline = runTicks(link, 80);
    // 10.5 s, 16 s, 21.5 s and 27 s; dropped at 31 s.
    EXPECT_EQ(timeline.heartBeats, (std::vector<int>{21, 32, 43, 54}));
    EXPECT_EQ(timeline.dropTick, 62);
    EXPECT_EQ(logs.count("socket time out"), 1);

    Json::Value m;
    m["event"] = "frame";
    m["cmd"] = FRAME_CMD_HEART_BEAT;
    // Waiting for the fourth heart-beat also makes the [0] below valid, since the server has
    // logged them by then.
    ASSERT_TRUE(server.waitFor(m, kWait, 0, 4));
    auto beat = framesSeen(0, FRAME_CMD_HEART_BEAT)[0];
    EXPECT_EQ(beat["mark"].asUInt(), 0xFDu);
    EXPECT_EQ(beat["payload"].asString(), "{}");

    link.NetProcess();  // the receive pass drops it
    Json::Value closed;
    closed["event"] = "close";
    closed["conn"] = (*conn)["conn"];
    EXPECT_TRUE(server.waitFor(closed, kWait));
    EXPECT_EQ(link.getHeartBeatCount(), 4) << "a drop leaves the count";
}

TEST_F(LinkTest, WithALongReadTimeOutTheFifthUnansweredHeartBeatReportsAndDrops) {
    setBehaviour("app", "accept", "silent");
    LinuxNetMgr& link = connectedLink(server.appPort());
    // With 40 the read time-out would fall at tick 2 * (40 + 1) = 82. That is after the fifth
    // heart-beat at 65 but within the 90 ticks, so a link that ignored the fifth would show 82
    // instead.
    link.setSocketTimeout(40);
    Timeline timeline = runTicks(link, 90);
    EXPECT_EQ(timeline.heartBeats, (std::vector<int>{21, 32, 43, 54, 65}));
    EXPECT_EQ(timeline.dropTick, 65) << "in the keep-alive pass right after the fifth";
    auto report = server.waitForErrorReport("main thread heartBeat timeout", kWait);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["addr_id"].asUInt(), kAddrId);
    EXPECT_EQ((*report)["info"]["SerialNumber"].asString(), "SN-LINK-1");
    // This drop clears the count, while the read time-out's drop leaves it as it was.
    EXPECT_EQ(link.getHeartBeatCount(), 0);
}

// With ticks of half a second, dropTick is 2 * (socketTimeout + 1).
struct ReadTimeOutCase {
    const char* name;
    int socketTimeout;
    int dropTick;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type; without it a failure would print the struct's raw bytes.
void PrintTo(const ReadTimeOutCase& c, std::ostream* os) { *os << c.name; }

class ReadTimeOut : public LinkTest, public ::testing::WithParamInterface<ReadTimeOutCase> {};

// The idle time is compared in whole seconds and must exceed the setting. With 1, ticks 2 and 3
// (1.0 s and 1.5 s) both count as 1 and pass; tick 4 (2.0 s) drops the link.
TEST_P(ReadTimeOut, DropsOnceTheWholeSecondsPassTheSetting) {
    setBehaviour("app", "accept", "silent");
    LinuxNetMgr& link = connectedLink(server.appPort());
    link.setSocketTimeout(GetParam().socketTimeout);
    EXPECT_EQ(runTicks(link, 100).dropTick, GetParam().dropTick);
    EXPECT_EQ(link.getReadIdleTime(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Settings, ReadTimeOut,
                         ::testing::Values(ReadTimeOutCase{"Zero", 0, 2}, ReadTimeOutCase{"One", 1, 4},
                                           ReadTimeOutCase{"Five", 5, 12}, ReadTimeOutCase{"Default", 30, 62}),
                         [](const auto& info) { return std::string(info.param.name); });

// An answered heart-beat restarts the full wait, so the gap stays at 21 ticks instead of shrinking
// to 11. The ninth falls at 9 * 21 = 189 and a tenth, at 210, lies outside the run.
TEST_F(LinkTest, AServerAnsweringWithTheLoneSignKeepsTheLinkUp) {
    setBehaviour("app", "heartbeat", "sign");
    LinuxNetMgr& link = connectedLink(server.appPort());
    size_t signs = 0;
    Timeline timeline = runTicks(link, 200, [&] {
        Json::Value sign;
        sign["event"] = "sent";
        // Asks for one more sent sign each time, as the earlier ones are still in the server's log
        // and would satisfy the wait at once. A failed ASSERT here leaves the lambda, not
        // runTicks.
        ASSERT_TRUE(server.waitFor(sign, kWait, 0, int(++signs)));
        ASSERT_TRUE(readSomething(link));
    });
    EXPECT_EQ(timeline.dropTick, 0);
    EXPECT_EQ(timeline.heartBeats, (std::vector<int>{21, 42, 63, 84, 105, 126, 147, 168, 189}));
    EXPECT_EQ(link.getHeartBeatCount(), 0);
    EXPECT_EQ(link.receivedQueueSize(), 0u) << "the sign carries nothing";
}

// The count goes up even though the gate refuses the frame, which is how runTicks can still note
// ticks 21 and 32. The run ends at 33, before a third at 43.
TEST_F(LinkTest, OnTheRegistrationServerHeartBeatsAreRefusedButCounted) {
    LinuxNetMgr& link = connectedLink(server.registerPort());
    Timeline timeline = runTicks(link, 33);
    EXPECT_EQ(timeline.heartBeats, (std::vector<int>{21, 32}));
    EXPECT_EQ(link.getHeartBeatCount(), 2);
    EXPECT_TRUE(framesSeen().empty());
}

TEST_F(LinkTest, NoTimerRunsWithoutASocket) {
    FakeClock clock;
    LinuxNetMgr::Options o = options(server.appPort());
    o.host = "";
    LinuxNetMgr& link = makeLink(std::move(o));
    const int64_t start = clock.now().tv_sec;
    // 100 ticks make 50 s, past both the first heart-beat (10.5 s) and the read time-out (31 s) of
    // a connected link.
    for (int tick = 0; tick < 100; ++tick) {
        clock.advance(0.5);
        link.Process(0.5f);
        link.NetProcess();
        EXPECT_FALSE(link.SendFrame());
    }
    EXPECT_EQ(link.getReadIdleTime(), 0.0f);
    EXPECT_EQ(link.getBeatIdleTime(), 0.0f);
    EXPECT_EQ(link.getHeartBeatCount(), 0);
    EXPECT_EQ(link.getUpdateThreadTime(), start + 50) << "the update stamp moves";
    EXPECT_EQ(link.getRecvThreadTime(), 0) << "the receive stamp does not";
}

TEST_F(LinkTest, AnsweredRequestsKeepHeartBeatsAwayAndReceivedBytesResetTheCount) {
    LinuxNetMgr& link = connectedLink(server.appPort());
    // A request every 10 s, each answered: no heart-beat.
    for (int round = 0; round < 5; ++round) {
        // 20 ticks are 10.0 s, one tick short of a heart-beat. If the answer did not reset the
        // idle time, the first tick of the next round would send one.
        for (int tick = 0; tick < 20; ++tick) {
            link.Process(0.5f);
            EXPECT_FALSE(link.SendFrame());
        }
        ASSERT_TRUE(link.sendFrame(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", 253, FRAME_DEST_SERVER, true));
        EXPECT_TRUE(link.SendFrame());
        ASSERT_TRUE(readSomething(link)) << "the server answers the request";
        EXPECT_EQ(link.getBeatIdleTime(), 0.0f);
    }
    EXPECT_EQ(link.getHeartBeatCount(), 0);
    EXPECT_TRUE(framesSeen(0, FRAME_CMD_HEART_BEAT).empty());
}

// A device's reports every 5 s, which the server never answers: the writes do not hold the
// heart-beats back, so the server's answers to them keep the link up past the read time-out.
TEST_F(LinkTest, UnansweredWritesStillGetHeartBeatsAndTheLinkStaysUp) {
    setBehaviour("app", "heartbeat", "sign");
    LinuxNetMgr& link = connectedLink(server.appPort());
    std::vector<int> heartBeats;
    for (int tick = 1; tick <= 160 && link.GetConnectState() == 1; ++tick) {
        link.Process(0.5f);
        // Queued between Process and the passes, so it is written in the same tick; runTicks has
        // no place for this step, hence the loop of its own.
        if (tick % 10 == 0) {
            ASSERT_TRUE(link.sendFrame(FRAME_CMD_ZWAVE_EVENT, FRAME_CMD_REQ, "{}", 253, FRAME_DEST_SERVER, true));
        }
        const int before = link.getHeartBeatCount();
        bool beat = false;
        while (link.SendFrame()) beat = beat || link.getHeartBeatCount() > before;
        if (beat) {
            heartBeats.push_back(tick);
            // Left unread, the answers would not restart the read time-out, and the link would go
            // down at tick 62 of the 160.
            ASSERT_TRUE(readSomething(link)) << "the sign answers the heart-beat";
        }
    }
    EXPECT_EQ(link.GetConnectState(), 1) << "the link was dropped";
    EXPECT_EQ(heartBeats, (std::vector<int>{21, 42, 63, 84, 105, 126, 147}));
    EXPECT_EQ(link.getHeartBeatCount(), 0);
}

}  // namespace
}  // namespace linktest
