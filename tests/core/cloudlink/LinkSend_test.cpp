// The cloud link's sender against the test cloud server: the gates, the queue and its
// limit, the sequence counter, the frame written at once, and what a drop discards.
#include "tests/core/cloudlink/LinkFixture.h"

namespace linktest {
namespace {

// None stands for a link that is made but not connected.
enum class Server { App, Register, None };

// One call of sendFrame: the account's state, the frame asked for and the outcome. In refused rows
// `mark` is not looked at.
struct GateCase {
    const char* name;
    Server server;
    int loginStep;
    uint32_t addrId;
    uint8_t cmd;
    int32_t encryptMode;
    bool accepted;
    int mark;  // the mark the server sees, when accepted
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class Gate : public LinkTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(Gate, DecidesAsTheTableSays) {
    const GateCase& c = GetParam();
    // The gates read the sign-in step and the address id from the shared account, so each row sets
    // them itself and does not lean on what the fixture left there.
    SavedAccount::account()->setLoginStep(c.loginStep);
    SavedAccount::account()->setAddrId(c.addrId);
    SavedAccount::account()->setAESKey("0123456789abcdef");
    // None gets the app port too, so its refusal comes from the missing connection and not from
    // the kind of server.
    const uint16_t port = c.server == Server::Register ? server.registerPort() : server.appPort();
    LinuxNetMgr& link = c.server == Server::None ? makeLink(port) : connectedLink(port);

    EXPECT_EQ(link.sendFrame(c.cmd, FRAME_CMD_REQ, "{}\n", c.encryptMode, FRAME_DEST_SERVER, true), c.accepted);
    EXPECT_EQ(link.sendQueueSize(), c.accepted ? 1u : 0u) << "a refused frame is not kept for later";
    // A refused frame leaves nothing for the server to see, so waiting for it would just use up
    // kWait.
    if (!c.accepted || c.server == Server::None) return;
    EXPECT_TRUE(link.SendFrame());
    auto frame = server.waitForFrame(c.cmd, kWait);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["mark"].asInt(), c.mark);
    EXPECT_EQ((*frame)["src"].asUInt(), c.addrId);
}

// The registration server gets the three registration requests and refuses the heart-beat and the
// log line. An event is refused at sign-in step 11 and goes at 12. Without an address id a camera
// list is refused, while the request for an id still goes, with 0 as its source. A mode of 300 is
// not cut down to a byte, which would give 44, but is sent as plain, 0xFD.
INSTANTIATE_TEST_SUITE_P(
    Table, Gate,
    ::testing::Values(
        GateCase{"RegistrationRefusesTheHeartBeat", Server::Register, 12, kAddrId, FRAME_CMD_HEART_BEAT, 253, false, 0},
        GateCase{"RegistrationRefusesALogLine", Server::Register, 12, kAddrId, FRAME_CMD_NET_ERROR, 253, false, 0},
        GateCase{"RegistrationTakesAddrId", Server::Register, 0, 0, FRAME_CMD_GET_ADDR_ID, 253, true, 0xFD},
        GateCase{"RegistrationTakesAddrInfo", Server::Register, 2, kAddrId, FRAME_CMD_GET_ADDR_INFO, 255, true, 0xFF},
        GateCase{"RegistrationTakesServerInfo", Server::Register, 0, kAddrId, FRAME_CMD_GET_SERVER_INFO, 255, true, 0xFF},
        GateCase{"EventBeforeSignInIsRefused", Server::App, 11, kAddrId, FRAME_CMD_EVENT_PRODUCE, 254, false, 0},
        GateCase{"EventWhenSignedInGoes", Server::App, 12, kAddrId, FRAME_CMD_EVENT_PRODUCE, 253, true, 0xFD},
        GateCase{"StreamDataNeverTravelsHere", Server::App, 12, kAddrId, FRAME_CMD_PLAYER_CAMERA_DATA, 253, false, 0},
        GateCase{"PlaybackDataNeverTravelsHere", Server::App, 12, kAddrId, FRAME_CMD_STORAGE_PLAYBACK_DATA, 253, false, 0},
        GateCase{"NotConnected", Server::None, 12, kAddrId, FRAME_CMD_CAMERA_LIST, 253, false, 0},
        GateCase{"NoAddrIdRefusesOthers", Server::App, 12, 0, FRAME_CMD_CAMERA_LIST, 253, false, 0},
        GateCase{"NoAddrIdTakesRegistration", Server::App, 12, 0, FRAME_CMD_GET_ADDR_ID, 253, true, 0xFD},
        GateCase{"Mark0IsPlain", Server::App, 12, kAddrId, FRAME_CMD_CAMERA_LIST, 0, true, 0xFD},
        GateCase{"Mark253IsPlain", Server::App, 12, kAddrId, FRAME_CMD_CAMERA_LIST, 253, true, 0xFD},
        GateCase{"Mark300IsPlain", Server::App, 12, kAddrId, FRAME_CMD_CAMERA_LIST, 300, true, 0xFD}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row spoils the key that its own mode uses. The RSA row keeps a 16-byte AES key, so its
// failure can only come from the server key.
struct CipherFailureCase {
    const char* name;
    int32_t encryptMode;
    const char* aesKey;
    const char* rsaKey;
};

void PrintTo(const CipherFailureCase& c, std::ostream* os) { *os << c.name; }

class CipherFailure : public LinkTest, public ::testing::WithParamInterface<CipherFailureCase> {};

// Frames sent plain before and after the failing one show what it did to the counter: if the first
// gets 7, the failed one takes 8 and the next gets 9. The server therefore sees a gap in the
// numbers.
TEST_P(CipherFailure, RefusesTheFrameAndSpendsItsNumber) {
    LinuxNetMgr& link = connectedLink(server.appPort());
    SavedAccount::account()->setAESKey(GetParam().aesKey);
    SavedAccount::account()->setServerRSAKey(GetParam().rsaKey);
    EXPECT_FALSE(link.sendFrame(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", GetParam().encryptMode, FRAME_DEST_SERVER, true));
    EXPECT_EQ(link.sendQueueSize(), 0u) << "no frame with an empty body";

    int before = -1, after = -1, failed = -1;
    ASSERT_TRUE(link.sendFrame2(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", &before, FRAME_ENCRYPT_NONE, FRAME_DEST_SERVER));
    // seqOut is filled in although the call fails, so a caller has to go by the return value and
    // not by a changed number.
    EXPECT_FALSE(link.sendFrame2(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", &failed, GetParam().encryptMode, FRAME_DEST_SERVER));
    ASSERT_TRUE(link.sendFrame2(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", &after, FRAME_ENCRYPT_NONE, FRAME_DEST_SERVER));
    EXPECT_EQ(failed, before + 1) << "the number was written before enciphering failed";
    EXPECT_EQ(after, before + 2);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, CipherFailure,
                         ::testing::Values(CipherFailureCase{"AesKeyOfFiveBytes", 254, "short", ""},
                                           CipherFailureCase{"UnreadableServerKey", 255, "0123456789abcdef", "not a key"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The limit of 20 belongs to sendFrame. With the first number as f, the queued frames take f to f
// + 19, the dropped one f + 20 and the last one f + 21; the two refused at the gate take none.
TEST_F(LinkTest, TheTwentyFirstFrameIsDroppedButNumberedAndSendFrame2HasNoLimit) {
    LinuxNetMgr& link = connectedLink(server.appPort());
    int first = -1;
    // Sent through sendFrame2 because that call gives back its number, the base for the sums
    // below.
    ASSERT_TRUE(link.sendFrame2(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{\"n\":0}\n", &first, 253, FRAME_DEST_SERVER));
    for (int n = 1; n < 20; ++n)
        ASSERT_TRUE(link.sendFrame(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{\"n\":" + std::to_string(n) + "}\n", 253,
                                   FRAME_DEST_SERVER, true));
    ASSERT_EQ(link.sendQueueSize(), 20u);

    // A refused frame takes no number; the dropped one does.
    EXPECT_FALSE(link.sendFrame(FRAME_CMD_PLAYER_CAMERA_DATA, FRAME_CMD_REQ, "{}\n", 253, FRAME_DEST_SERVER, true));
    EXPECT_FALSE(link.sendFrame(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{\"n\":20}\n", 253, FRAME_DEST_SERVER, true))
        << "a dropped frame is not reported as sent";
    EXPECT_EQ(link.sendQueueSize(), 20u);
    int untouched = -5;
    // Without an address id the gate refuses a camera list, which gives a refusal that comes
    // before numbering.
    SavedAccount::account()->setAddrId(0);
    EXPECT_FALSE(link.sendFrame2(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", &untouched, 253, FRAME_DEST_SERVER));
    EXPECT_EQ(untouched, -5) << "a refused call leaves seqOut alone";
    SavedAccount::account()->setAddrId(kAddrId);
    int last = -1;
    ASSERT_TRUE(link.sendFrame2(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{\"n\":21}\n", &last, 253, FRAME_DEST_SERVER));
    EXPECT_EQ(link.sendQueueSize(), 21u);
    EXPECT_EQ(last, first + 21);

    // A single pass writes the whole queue, all 21 frames.
    EXPECT_TRUE(link.SendFrame());
    Json::Value m;
    m["event"] = "frame";
    m["cmd"] = FRAME_CMD_CAMERA_LIST;
    ASSERT_TRUE(server.waitFor(m, kWait, 0, 21));
    auto frames = framesSeen(0, FRAME_CMD_CAMERA_LIST);
    ASSERT_EQ(frames.size(), 21u);
    for (int n = 0; n < 20; ++n) {
        EXPECT_EQ(frames[n]["seq"].asInt(), first + n);
        EXPECT_EQ(frames[n]["json"]["n"].asInt(), n);
    }
    // Payload 21 directly behind 19 shows that the dropped frame, payload 20, was not kept and
    // sent later.
    EXPECT_EQ(frames[20]["json"]["n"].asInt(), 21);
}

// Numbers are given out when sendFrame is called, not when the bytes are written. If the queued
// frames have 5, 6 and 7, this one has 8 and arrives first, so numbers on the wire need not rise.
TEST_F(LinkTest, TheCameraChannelFrameOvertakesTheQueue) {
    LinuxNetMgr& link = connectedLink(server.appPort());
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(link.sendFrame(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", 253, FRAME_DEST_SERVER, true));
    ASSERT_TRUE(link.sendFrame(FRAME_CMD_PLAYER_CAMERA_CHANNEL, FRAME_CMD_REQ, "{}\n", 253, FRAME_DEST_SERVER, true));
    EXPECT_EQ(link.sendQueueSize(), 3u) << "written at once, not queued";
    EXPECT_TRUE(link.SendFrame());
    Json::Value m;
    m["event"] = "frame";
    ASSERT_TRUE(server.waitFor(m, kWait, 0, 4));
    auto frames = framesSeen();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0]["cmd"].asInt(), FRAME_CMD_PLAYER_CAMERA_CHANNEL);
    EXPECT_LT(frames[3]["seq"].asUInt(), frames[0]["seq"].asUInt()) << "numbered after the queued ones";
}

TEST_F(LinkTest, FramesQueuedBeforeADisconnectNeverArrive) {
    LinuxNetMgr& link = connectedLink(server.appPort());
    ASSERT_TRUE(server.waitForConnection("app", kWait));
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(link.sendFrame(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{\"old\":1}\n", 253, FRAME_DEST_SERVER, true));

    // Taken before the close, so that events of the new connection can be told from those of the
    // old one.
    const size_t mark = server.eventCount();
    ASSERT_TRUE(server.closeConnections("app"));
    ASSERT_TRUE(passUntilReconnected(link, "app", mark));
    EXPECT_EQ(link.sendQueueSize(), 0u);
    // A different command from the queued frames, so a camera list at the server could only be one
    // of the old ones.
    ASSERT_TRUE(link.sendFrame(FRAME_CMD_SCHEDULE_LIST, FRAME_CMD_REQ, "{\"new\":1}\n", 253, FRAME_DEST_SERVER, true));
    EXPECT_TRUE(link.SendFrame());
    // Waiting for the newer frame first gives the next check its weight: old frames still in the
    // queue would have been written ahead of it.
    ASSERT_TRUE(server.waitForFrame(FRAME_CMD_SCHEDULE_LIST, kWait));
    EXPECT_TRUE(framesSeen(0, FRAME_CMD_CAMERA_LIST).empty());
}

TEST_F(LinkTest, FramesQueuedBeforeARequestedDropAreNotWrittenMeanwhile) {
    LinuxNetMgr& link = connectedLink(server.appPort());
    auto conn = server.waitForConnection("app", kWait);
    ASSERT_TRUE(conn);
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(link.sendFrame(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", 253, FRAME_DEST_SERVER, true));
    // Unlike setIsDisConnect in the test further down, this gives up the frames already queued.
    // The state goes to 2 at once, and from then on sendFrame refuses.
    link.requestDisconnect();
    EXPECT_EQ(link.GetConnectState(), 2);
    EXPECT_FALSE(link.sendFrame(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", 253, FRAME_DEST_SERVER, true));
    link.SendFrame();
    Json::Value closed;
    closed["event"] = "close";
    closed["conn"] = (*conn)["conn"];
    // The close comes after any bytes written on the same connection, so once it is seen no frame
    // can still be on its way and the empty list is final.
    ASSERT_TRUE(server.waitFor(closed, kWait));
    EXPECT_TRUE(framesSeen().empty());
}

// The answer a notice owes before it drops the link (0x00 codes 1 to 4, 0x59) is queued
// just before the drop is asked for: it still reaches the server, whether the keep-alive
// pass or the drop itself writes it. A frame after the request does not.
enum class Writer { KeepAlivePass, TheDrop };
void PrintTo(Writer writer, std::ostream* os) { *os << (writer == Writer::KeepAlivePass ? "KeepAlivePass" : "TheDrop"); }

class AnswerBeforeADrop : public LinkTest, public ::testing::WithParamInterface<Writer> {};

// setIsDisConnect closes the gate to new frames but lets the queued one out. In the TheDrop row no
// SendFrame runs, so NetProcess has to write the answer before it closes the connection.
TEST_P(AnswerBeforeADrop, ReachesTheServerAndWhatFollowsDoesNot) {
    LinuxNetMgr& link = connectedLink(server.appPort());
    auto conn = server.waitForConnection("app", kWait);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(link.sendFrame(FRAME_CMD_NET_ERROR, FRAME_CMD_RES, "{\"status\":1}\n", 253, FRAME_DEST_SERVER, true));
    link.setIsDisConnect(true);
    EXPECT_FALSE(link.sendFrame(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", 253, FRAME_DEST_SERVER, true));
    if (GetParam() == Writer::KeepAlivePass) {
        EXPECT_TRUE(link.SendFrame());
    }
    link.NetProcess();  // the receive pass drops the link

    Json::Value closed;
    closed["event"] = "close";
    closed["conn"] = (*conn)["conn"];
    ASSERT_TRUE(server.waitFor(closed, kWait));
    auto frames = framesSeen();
    // Exactly one also means that the drop does not write the answer again after a keep-alive pass
    // has sent it.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["cmd"].asInt(), FRAME_CMD_NET_ERROR);
    EXPECT_EQ(frames[0]["type"].asInt(), FRAME_CMD_RES);
    // The answer has to travel on the connection being dropped, not on one made afterwards.
    EXPECT_EQ(frames[0]["conn"], (*conn)["conn"]);
}

INSTANTIATE_TEST_SUITE_P(Writers, AnswerBeforeADrop, ::testing::Values(Writer::KeepAlivePass, Writer::TheDrop),
                         [](const ::testing::TestParamInfo<Writer>& info) {
                             return info.param == Writer::KeepAlivePass ? "KeepAlivePass" : "TheDrop";
                         });

// A link that runs a test's step while a new connection is being made: its descriptor
// installed and the handshake done, but before the link counts as connected.
class MidConnectLink : public LinuxNetMgr {
public:
    using LinuxNetMgr::LinuxNetMgr;
    // Left unset for the first connection, which then runs as in the base class.
    std::function<void()> duringConnect;

protected:
    int awaitConnect(int fd) override {
        const int result = LinuxNetMgr::awaitConnect(fd);
        // The member is emptied before the step runs, so the step happens once even if it leads to
        // another connect. The result of the base call is passed on unchanged.
        if (duringConnect) std::exchange(duringConnect, nullptr)();
        return result;
    }
};

// A heart-beat that passed the gate on connection 1 must not be the first bytes of
// connection 2: the connection's epoch moves with the descriptor, not once connected.
TEST_F(LinkTest, AFrameBuiltForOneConnectionNeverReachesTheNext) {
    MidConnectLink link(options(server.appPort()));
    link.NetProcess();
    ASSERT_EQ(link.GetConnectState(), 1);
    ASSERT_TRUE(server.waitForConnection("app", kWait));
    // Stays in the queue, as no SendFrame runs before the second Connect; it is the stale frame
    // this test follows.
    ASSERT_TRUE(link.sendFrame(FRAME_CMD_HEART_BEAT, FRAME_CMD_REQ, "{}", 253, FRAME_DEST_SERVER, true));
    const uint64_t before = link.connectionEpoch();
    // Starts out equal to `before`, so the EXPECT_NE below also fails if the step never ran.
    uint64_t during = before;
    const size_t mark = server.eventCount();

    link.duringConnect = [&] {
        during = link.connectionEpoch();
        // Called on this same thread from inside Connect, which puts the pass in the window every
        // time instead of leaving it to a race. Had the epoch not moved yet, this pass would write
        // the old heart-beat to the new descriptor.
        link.SendFrame();  // the keep-alive thread's pass, in the window
    };
    ASSERT_TRUE(link.Connect("127.0.0.1", server.appPort()));
    EXPECT_NE(during, before);
    // Queued behind anything left over, so when it arrives a surviving heart-beat would have
    // arrived before it.
    ASSERT_TRUE(link.sendFrame(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", 253, FRAME_DEST_SERVER, true));
    link.SendFrame();
    ASSERT_TRUE(server.waitForFrame(FRAME_CMD_CAMERA_LIST, kWait));
    EXPECT_TRUE(framesSeen(mark, FRAME_CMD_HEART_BEAT).empty()) << "connection 1's heart-beat reached connection 2";
}

TEST_F(LinkTest, ATapSeesEveryCallBeforeTheGates) {
    LinuxNetMgr& link = makeLink(server.appPort());
    int calls = 0;
    // Adds 1 for a command of 0x24 and 0 for others, so frames of another kind would not disturb
    // the count.
    link.setFrameTap([&](uint8_t cmd, uint8_t, const std::string&, int32_t, uint32_t) { calls += cmd == 0x24; });
    EXPECT_FALSE(link.sendFrame(FRAME_CMD_CAMERA_LIST, FRAME_CMD_REQ, "{}\n", 253, FRAME_DEST_SERVER, true));
    EXPECT_EQ(calls, 1);
    // The tap holds a reference to the local `calls`, and the fixture's link lives on after this
    // function, so the tap is taken off before `calls` goes away.
    link.setFrameTap(nullptr);
}

}  // namespace
}  // namespace linktest
