// The hub commands of the signalling frame 0x58: one table of injected requests with the
// answers, the pauses and the board commands each gives (on the desktop shell and on a
// scripted board), the effects each leaves, and the same requests end to end through a
// real link to the test cloud server and through a viewer's data channel.
#include "core/account/HubCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/foundation/JsonRead.h"
#include "core/foundation/PelFile.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/SystemDB.h"
#include "tests/support/ScriptedDeviceShell.h"
#include "tests/core/account/SessionFixture.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestCloudServer.h"

namespace {

constexpr uint32_t kFirstClip = 1714560000;
// These strings are both the keys of a board's script and entries of the expected call lists, so
// each must match the command HubCommands issues character for character.
const std::string kSerial = "cat /mnt/mtd/service/DevManager/serial_number";
const std::string kDevices = "ls /dev | grep \"mmcblk0\"";
const std::string kDf = "df -h | grep \"/mnt/mmc\"";
const std::string kWrite = "echo sd_test > /mnt/mmc/sd_tmp";
const std::string kRead = "cat /mnt/mmc/sd_tmp";
const std::string kUmount = "/gm/bin/busybox umount -lf /mnt/mmc";
const std::string kMkfs = "/gm/bin/busybox mkfs.vfat -F 32 -n Velqon /dev/mmcblk0";
const std::string kMdev = "mdev -s";
const std::string kMount = "mount | grep \"/dev/mmcblk0\"";
const std::string kMounted = "/dev/mmcblk0p1 on /mnt/mmc type vfat (rw,relatime)\n";

// A mounted card's line as the board's df prints it: the used percentage at offsets 51 to 53.
std::string dfLine(int used) {
    char line[128];
    // The columns before the percentage take 20 + 1 + 9 + 1 + 9 + 1 + 9 + 1 = 51 characters, so
    // %3d fills offsets 51 to 53: dfLine(7) puts two spaces and a 7 there. This holds while the
    // device name stays within 20 characters and the sizes within 9.
    std::snprintf(line, sizeof line, "%-20s %9s %9s %9s %3d%% %s\n", "/dev/mmcblk0p1", "29.7G", "32.0K", "29.7G",
                  used, "/mnt/mmc");
    return line;
}

struct SignalCall {
    std::string text;
    uint32_t sender;
    size_t answeredBefore;  // answers already sent when the peer manager was called
};

// The session of SessionTest with a peer manager that records its signalling, a local
// store of its own whose figure the test sets, the fake clock, and every answer noted
// with the clock's time.
class HubCommandsTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        ApplicationHooks hooks = coreApplicationHooks();
        hooks.webRtcSignal = [this](const std::string& text, uint32_t sender) {
            std::lock_guard<std::mutex> guard(m_mutex);
            signals.push_back({text, sender, answerTimes.size()});
        };
        // The test's ports take the place of the fixture's, the singleton's too (the link's
        // frames go to the singleton).
        auto ownPort = std::make_unique<HubSessionPort>(account, reports, hooks);
        // The account is pointed at the new port before the move into port destroys the old one,
        // so it holds no pointer to a dead object in between. The singleton's port is exchanged in
        // the same order.
        account.setSignInPort(ownPort.get());
        ownPort->registerHandlers();
        port = std::move(ownPort);
        auto ownSingletonPort = std::make_unique<HubSessionPort>(*AccountData::getInstance(), reports, hooks);
        AccountData::getInstance()->setSignInPort(ownSingletonPort.get());
        singletonPort = std::move(ownSingletonPort);
        // Every frame is kept, but only the 0x58 ones get a time, so answerTimes runs parallel to
        // the list answers() returns and not to sent.
        link->setFrameTap([this](uint8_t cmd, uint8_t type, const std::string& payload, int32_t mode, uint32_t dest) {
            std::lock_guard<std::mutex> guard(m_mutex);
            sent.push_back({cmd, type, payload, mode, dest});
            if (cmd == FRAME_CMD_WEBRTC_SIGNAL) answerTimes.push_back(now());
        });

        m_index = std::make_unique<SystemDB>(m_writable + "local_storage");
        ASSERT_TRUE(m_index->isOpen());
        // install() takes a plain pointer and the fixture keeps the ownership. TearDown therefore
        // withdraws each pointer before it resets the object, the store first and then the index.
        SystemDB::install(m_index.get());
        m_store = std::make_unique<LocalStorage>(m_writable + "local_storage");
        LocalStorage::install(m_store.get());
        // The unmount flag belongs to the whole process and the format tests change it, so
        // TearDown puts this value back.
        m_savedUmount = Pel::getumount_flag();
        // The device steps wait here until the request returned, then run on the test's thread.
        HubCommands::setStepRunner([this](std::function<void()> step) { deferred.push_back(std::move(step)); });
    }
    void TearDown() override {
        // The runner captures this and would outlive the fixture, so it is taken out first.
        HubCommands::setStepRunner(nullptr);
        Pel::SD_umount_flag(m_savedUmount);
        LocalStorage::install(nullptr);
        m_store.reset();
        SystemDB::install(nullptr);
        m_index.reset();
        SessionTest::TearDown();
    }

    double now() const {
        const timeval t = clock.now();
        return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    }
    void setStorageSpace(int32_t megabytes) { m_store->setStorageSpace(megabytes); }
    // One request from the viewer; the clock's time when it arrived. The dispatcher's
    // thread is never held by a pause: the clock stands still until the request returned;
    // then the device steps it left run.
    double request(const std::string& payload, FrameOrigin origin = FrameOrigin::Cloud) {
        const double at = now();
        dispatch(FRAME_CMD_WEBRTC_SIGNAL, FRAME_CMD_REQ, payload, origin, kViewer);
        EXPECT_DOUBLE_EQ(now(), at) << "the dispatcher's thread was held";
        // The list is swapped out before the steps run, because a step that queued another one
        // would otherwise grow the vector while the loop walks it. Such a later step would stay in
        // deferred until the next request.
        std::vector<std::function<void()>> steps;
        steps.swap(deferred);
        for (auto& step : steps) step();
        return at;
    }
    // The 0x58 frames sent, each checked to be a plain answer to the viewer.
    std::vector<std::string> answers() {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        for (const SentFrame& f : sent) {
            if (f.cmd != FRAME_CMD_WEBRTC_SIGNAL) continue;
            EXPECT_EQ(f.type, FRAME_CMD_RES);
            EXPECT_EQ(f.mode, FRAME_ENCRYPT_NONE);
            EXPECT_EQ(f.dest, kViewer);
            EXPECT_EQ(f.payload.back(), '\n');
            out.push_back(f.payload.substr(0, f.payload.size() - 1));
        }
        return out;
    }

    FakeClock clock;
    std::mutex m_mutex;
    std::vector<SignalCall> signals;
    std::vector<double> answerTimes;
    std::vector<std::function<void()>> deferred;

private:
    std::unique_ptr<SystemDB> m_index;
    std::unique_ptr<LocalStorage> m_store;
    int m_savedUmount = 0;
};

// ---- One table of requests ----

struct CommandCase {
    // The rows fill these members by position and leave out the tail, so a new member belongs at
    // the end with a default; anywhere else the values of the existing rows would shift into the
    // wrong member.
    std::string name;
    std::string payload;
    std::vector<std::string> answers;  // compact JSON, in order; none for an unanswered one
    double answeredAfter = 0;          // seconds of the clock between the request and the answer
    double busyFor = 0;                // seconds the handler held its thread
    bool board = false;                // a scripted board instead of the desktop
    std::vector<std::pair<std::string, std::vector<std::string>>> script = {};
    std::vector<std::string> boardCalls = {};  // in order, when the board is scripted
    int32_t storageMegabytes = 0;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter alone; TestWithParam would bring a second testing::Test
// base beside the one the fixture already has.
class HubCommand : public HubCommandsTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(HubCommand, AnswersTheSenderAsTheTableSays) {
    const CommandCase& c = GetParam();
    std::optional<ScriptedDeviceShell> board;
    if (c.board) {
        board.emplace();
        for (const auto& [command, outputs] : c.script) board->script(command, outputs);
    }
    // Command 10 takes "exist" from this figure: 0 gives false, 10240 gives true. The start time
    // is set for both, so the row without storage also shows that the time is left out of its
    // answer.
    setStorageSpace(c.storageMegabytes);
    account.setFirstFileStartTime(kFirstClip);

    const double at = request(c.payload);

    EXPECT_EQ(answers(), c.answers);
    if (!c.answers.empty()) {
        EXPECT_DOUBLE_EQ(answerTimes.front() - at, c.answeredAfter);
    }
    // request() has already run the deferred steps, so this difference is the sum of their pauses
    // and not a delay of the dispatcher's thread. Reboot3 is answered after 0 s and the clock ends
    // 1 s later; a format without a card has both at 3 s, since its answer comes from the last
    // step.
    EXPECT_DOUBLE_EQ(now() - at, c.busyFor);
    if (board) {
        EXPECT_EQ(board->commands(), c.boardCalls);
    }
    EXPECT_TRUE(signals.empty()) << "only sub-command 13 reaches the peer manager";
}

// The fallback reply. It carries command 0 instead of the number asked for, and its status 1 is no
// sign that anything was done.
const std::string kGeneric = R"({"command":0,"status":1})";

// Several malformed commands are picked so that a lenient reading would hit a real one: 13.5 cut
// to 13, true taken as 1 with both Wi-Fi members present, and 4294967309, which is 2^32 + 13 and
// becomes 13 in 32 bits. They expect the generic answer, so the command has to be an integer in
// range. Commands 2 and 12 get no answer at all, which is not the same as the generic one. Reboot
// 11 answers under number 3.
INSTANTIATE_TEST_SUITE_P(
    Desktop, HubCommand,
    ::testing::Values(
        CommandCase{"Reboot11_Answers3", R"({"command":11})", {R"({"command":3,"status":1})"}, 0, 1},
        CommandCase{"Reboot3", R"({"command":3})", {R"({"command":3,"status":1})"}, 0, 1},
        CommandCase{"Wifi1", R"({"command":1,"wifissid":"home","wifipassword":"pw"})",
                    {R"({"command":1,"status":1})"}, 0, 1},
        CommandCase{"Wifi1WithoutPassword_Generic", R"({"command":1,"wifissid":"home"})", {kGeneric}},
        CommandCase{"Wifi1WithoutSsid_Generic", R"({"command":1,"wifipassword":"pw"})", {kGeneric}},
        CommandCase{"Firmware2_Unanswered", R"({"command":2})", {}},
        CommandCase{"Twelve_Unanswered", R"({"command":12})", {}},
        CommandCase{"Serial4_NoSerialFile", R"({"command":4})", {R"({"command":4,"status":1})"}},
        CommandCase{"Card5_NoCard", R"({"command":5})", {R"({"command":5,"status":0})"}},
        CommandCase{"CardTest6_NoCard", R"({"command":6})", {R"({"command":6,"status":2})"}},
        CommandCase{"Format7_AfterOneRetry", R"({"command":7})", {R"({"command":7,"status":0})"}, 3, 3},
        CommandCase{"SoftReboot8", R"({"command":8})", {R"({"command":8,"status":1})"}},
        CommandCase{"Beep9", R"({"command":9})", {R"({"command":9,"status":1})"}},
        CommandCase{"Recording10_NoStorage", R"({"command":10})", {R"({"command":10,"exist":false,"status":1})"}},
        CommandCase{"Recording10_WithStorage", R"({"command":10})",
                    {R"({"command":10,"exist":true,"firstFileStartTime":1714560000,"status":1})"}, 0, 0, false, {}, {},
                    10240},
        CommandCase{"Unknown99_Generic", R"({"command":99})", {kGeneric}},
        CommandCase{"Zero_Generic", R"({"command":0})", {kGeneric}},
        CommandCase{"Negative_Generic", R"({"command":-13})", {kGeneric}},
        CommandCase{"NoCommand_Generic", R"({"action":"ASK_OFFER"})", {kGeneric}},
        CommandCase{"NotJson_Generic", "command 13", {kGeneric}},
        CommandCase{"CommandAsText_Generic", R"({"command":"13"})", {kGeneric}},
        CommandCase{"CommandAsFraction_Generic", R"({"command":13.5})", {kGeneric}},
        CommandCase{"CommandAsBool_Generic", R"({"command":true,"wifissid":"a","wifipassword":"b"})", {kGeneric}},
        CommandCase{"Array_Generic", "[13]", {kGeneric}},
        CommandCase{"HugeCommand_Generic", R"({"command":4294967309})", {kGeneric}}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// A format whose card shows up at the first look at the mount list is answered after 2 s, at the
// second look after 3 s, with mdev and mount issued once more. Only a used value of 0 passes.
// Format7_DfLineTooShort prints 0% but has just 45 characters, so offsets 51 to 53 do not exist
// and the format counts as failed. In CardTest6_MountedReadOnly the read returns no sd_test, so no
// rm follows. The expected message of CardTest6_MountedWritable swaps the final line feed for its
// JSON escape.
INSTANTIATE_TEST_SUITE_P(
    Board, HubCommand,
    ::testing::Values(
        CommandCase{"Reboot11_RunsRebootASecondAfterTheAnswer", R"({"command":11})", {R"({"command":3,"status":1})"},
                    0, 1, true, {}, {"reboot"}},
        CommandCase{"Serial4_V83", R"({"command":4})", {R"({"command":4,"status":0})"}, 0, 0, true,
                    {{kSerial, {"V83-1234-5678\n"}}}, {kSerial}},
        CommandCase{"Serial4_Other", R"({"command":4})", {R"({"command":4,"status":1})"}, 0, 0, true,
                    {{kSerial, {"V10-1234-5678\n"}}}, {kSerial}},
        CommandCase{"Card5_Present", R"({"command":5})", {R"({"command":5,"status":1})"}, 0, 0, true,
                    {{kDevices, {"mmcblk0\nmmcblk0p1\n"}}}, {kDevices}},
        CommandCase{"Card5_TwoCharacters", R"({"command":5})", {R"({"command":5,"status":0})"}, 0, 0, true,
                    {{kDevices, {"m\n"}}}, {kDevices}},
        CommandCase{"CardTest6_PresentNotMounted", R"({"command":6})", {R"({"command":6,"status":0})"}, 0, 0, true,
                    {{kDevices, {"mmcblk0\n"}}}, {kDf, kDevices}},
        CommandCase{"CardTest6_MountedWritable", R"({"command":6})",
                    {R"({"command":6,"message":")" + dfLine(3).substr(0, dfLine(3).size() - 1) +
                     R"(\n","status":1})"},
                    0, 0, true, {{kDf, {dfLine(3)}}, {kRead, {"sd_test\n"}}},
                    {kDf, kWrite, kRead, "rm /mnt/mmc/sd_tmp"}},
        CommandCase{"CardTest6_MountedReadOnly", R"({"command":6})", {R"({"command":6,"status":0})"}, 0, 0, true,
                    {{kDf, {dfLine(3)}}}, {kDf, kWrite, kRead}},
        CommandCase{"Format7_EmptyCard", R"({"command":7})", {R"({"command":7,"status":1})"}, 2, 2, true,
                    {{kMount, {kMounted}}, {kDf, {dfLine(0)}}}, {kUmount, kMkfs, kMdev, kMount, kDf}},
        CommandCase{"Format7_CardInUse", R"({"command":7})", {R"({"command":7,"status":0})"}, 2, 2, true,
                    {{kMount, {kMounted}}, {kDf, {dfLine(1)}}}, {kUmount, kMkfs, kMdev, kMount, kDf}},
        CommandCase{"Format7_MountedAtTheRetry", R"({"command":7})", {R"({"command":7,"status":1})"}, 3, 3, true,
                    {{kMount, {"", kMounted}}, {kDf, {dfLine(0)}}},
                    {kUmount, kMkfs, kMdev, kMount, kMdev, kMount, kDf}},
        CommandCase{"Format7_VfatAtPositionZero", R"({"command":7})", {R"({"command":7,"status":0})"}, 3, 3, true,
                    {{kMount, {"vfat on /mnt/mmc\n"}}}, {kUmount, kMkfs, kMdev, kMount, kMdev, kMount}},
        CommandCase{"Format7_NoDfLine", R"({"command":7})", {R"({"command":7,"status":0})"}, 2, 2, true,
                    {{kMount, {kMounted}}}, {kUmount, kMkfs, kMdev, kMount, kDf}},
        CommandCase{"Format7_DfLineTooShort", R"({"command":7})", {R"({"command":7,"status":0})"}, 2, 2, true,
                    {{kMount, {kMounted}}, {kDf, {"/dev/mmcblk0p1 29.7G 32.0K 29.7G 0% /mnt/mmc\n"}}},
                    {kUmount, kMkfs, kMdev, kMount, kDf}}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

// ---- Effects ----

TEST_F(HubCommandsTest, Signal13HandsTheExactTextToThePeerManagerWithItsSenderThenAnswers) {
    const std::string text = R"({"action":"ASK_OFFER","addr_id":77,"command":13,"desc":"v=0\r\n","src":"peer-9"})";
    request(text);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].text, text) << "unchanged, the \"command\" member included";
    EXPECT_EQ(signals[0].sender, kViewer) << "the frame's sender, not the text's addr_id";
    EXPECT_EQ(signals[0].answeredBefore, 0u) << "the answer follows the hand-over";
    EXPECT_EQ(answers(), std::vector<std::string>{R"({"command":13,"status":1})"});
}

TEST_F(HubCommandsTest, Signal13IsAnsweredAlsoWithoutAPeerManager) {
    // The application installed nothing: the text goes nowhere, the viewer still hears back.
    auto bare = std::make_unique<HubSessionPort>(account, reports, ApplicationHooks{});
    // This port has no webRtcSignal hook, so the handler must check for one before it calls it,
    // and must answer either way.
    account.setSignInPort(bare.get());
    request(R"({"command":13,"action":"CLOSE","src":"peer-9"})");
    EXPECT_EQ(answers(), std::vector<std::string>{R"({"command":13,"status":1})"});
    // The bare port is destroyed at the end of this test while the account lives on into TearDown,
    // so the fixture's port goes back first.
    account.setSignInPort(port.get());
}

TEST_F(HubCommandsTest, Reboot11SetsTheKeyInMemoryWithoutSavingAndRebootsNothing) {
    ScriptedDeviceShell board;
    // Pending changes are written now, so that no save still due from before carries the new key
    // into the file.
    store()->flush();
    request(R"({"command":11})");
    EXPECT_TRUE(store()->getBoolForKey("rebootNoSound"));
    EXPECT_FALSE(JsonRead::hasMember(savedStore(), "rebootNoSound")) << "reaches the file with the next save";
    ASSERT_EQ(board.calls().size(), 1u);
    EXPECT_EQ(board.calls()[0].what, "reboot");
    // The board notes its calls on the same clock as answerTimes, so 1.0 means the answer left a
    // full second ahead of the reboot command.
    EXPECT_DOUBLE_EQ(board.calls()[0].at - answerTimes.front(), 1.0);
}

TEST_F(HubCommandsTest, Wifi1SetsTheFlagOnlyWithBothMembers) {
    request(R"({"command":1,"wifissid":"home"})");
    EXPECT_FALSE(account.getIsWifiSetting());
    // An empty password is enough: the member has to be present, but it may hold an empty text.
    request(R"({"command":1,"wifissid":"home","wifipassword":""})");
    EXPECT_TRUE(account.getIsWifiSetting());
}

TEST_F(HubCommandsTest, Beep9MarksTheNextBeepOnceAndSoftReboot8DoesNot) {
    // Command 8 goes first: after command 9 the flag would be set already, and the check that 8
    // leaves it alone would prove nothing.
    request(R"({"command":8})");
    EXPECT_FALSE(account.getBeepOnce());
    request(R"({"command":9})");
    EXPECT_TRUE(account.getBeepOnce());
}

TEST_F(HubCommandsTest, Format7ClearsTheMarksOnlyWhenTheCardComesBackEmpty) {
    ScriptedDeviceShell board;
    // The mount line is scripted once and serves both requests, so the two differ only in the used
    // figure: 7 percent fails, 0 percent succeeds.
    board.script(kMount, {kMounted});
    board.script(kDf, {dfLine(7)});
    account.setIsInitStorage(true);
    request(R"({"command":7})");
    EXPECT_EQ(Pel::getumount_flag(), 1) << "left unmounted after a failed format";
    EXPECT_TRUE(account.getIsInitStorage());

    board.script(kDf, {dfLine(0)});
    request(R"({"command":7})");
    EXPECT_EQ(Pel::getumount_flag(), 0);
    EXPECT_FALSE(account.getIsInitStorage()) << "the storage thread measures the card again";
}

// ---- The df line's used column ----

struct DfCase {
    const char* name;
    std::string line;
    // Separates two results that look alike: nullopt for a line too short to hold the column, 0
    // for a column without digits.
    std::optional<int> used;
};

void PrintTo(const DfCase& c, std::ostream* os) { *os << c.name; }

class DfUsed : public ::testing::TestWithParam<DfCase> {};

TEST_P(DfUsed, ReadsOffsets51To53) { EXPECT_EQ(HubCommands::dfUsedPercent(GetParam().line), GetParam().used); }

// The reading starts at offset 51 and stops at the first character that does not belong to a
// number: 7x9 gives 7. Leading blanks and a tab are skipped, and a sign is taken along. The
// shortest line accepted has 54 characters, 51 blanks plus the three of the column; with 53 the
// last offset is missing.
INSTANTIATE_TEST_SUITE_P(
    Lines, DfUsed,
    ::testing::Values(DfCase{"Empty", dfLine(0), 0}, DfCase{"Used12", dfLine(12), 12},
                      DfCase{"Full", dfLine(100), 100}, DfCase{"Empty line", "", std::nullopt},
                      DfCase{"Fifty three characters", std::string(53, ' '), std::nullopt},
                      DfCase{"Fifty four characters", std::string(51, ' ') + " 42", 42},
                      DfCase{"No digits", std::string(51, ' ') + "ab%", 0},
                      DfCase{"Digits then text", std::string(51, ' ') + "7x9", 7},
                      DfCase{"Plus sign", std::string(51, ' ') + "+8 ", 8},
                      DfCase{"Minus sign", std::string(51, ' ') + "-8 ", -8},
                      DfCase{"Tab before", std::string(51, ' ') + "\t5%", 5}),
    [](const ::testing::TestParamInfo<DfCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so the blanks are
        // replaced. The results must stay unique, as Empty and Empty_line do.
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

// ---- End to end ----

// The test cloud server's frame events of the hub's 0x58 answers, oldest first.
std::vector<Json::Value> signalAnswers(TestCloudServer& server) {
    Json::Value match;
    match["event"] = "frame";
    match["cmd"] = FRAME_CMD_WEBRTC_SIGNAL;
    match["type"] = FRAME_CMD_RES;
    return server.events(match);
}

TEST_F(HubCommandsTest, TheCloudsRequestsAndAViewersAreAnsweredPlainToTheirSenders) {
    TestCloudServer server;
    ASSERT_TRUE(server.start()) << server.error();
    // The link's frames reach the singleton session, which needs an address id to send.
    AccountData* singleton = AccountData::getInstance();
    const uint32_t savedAddrId = singleton->getAddrId();
    singleton->setAddrId(100001);
    // The singleton outlives this test, so its address id is put back by a destructor, which also
    // runs when an ASSERT leaves the function early.
    struct Restore {
        AccountData* account;
        uint32_t addrId;
        ~Restore() { account->setAddrId(addrId); }
    } restore{singleton, savedAddrId};
    store()->setIntegerForKey("RegisterserverPort", server.registerPort());
    link->setCurrentHost("127.0.0.1");
    link->setCurrentPort(server.appPort());
    ASSERT_TRUE(link->Connect("127.0.0.1", server.appPort()));
    ASSERT_TRUE(server.waitForConnection("app", 10));

    const uint32_t viewers[] = {0x5000042u, 0x5000043u};
    // Commands 5 and 99, and the 8 below, are answered without a deferred step. A command such as
    // 7, whose answer comes from one, would stay unanswered here, because request() is what runs
    // those steps and this test does not use it.
    const std::string payloads[] = {R"({"command":5})", R"({"command":99})"};
    for (int i = 0; i < 2; ++i) {
        Json::Value frame;
        frame["cmd"] = FRAME_CMD_WEBRTC_SIGNAL;
        frame["type"] = FRAME_CMD_REQ;
        frame["src"] = viewers[i];
        frame["mark"] = "plain";
        frame["payload"] = payloads[i];
        ASSERT_TRUE(server.inject(frame)["ok"].asBool());
    }
    // A viewer that is connected already asks over its data channel.
    link->pushNetworkRecData(FRAME_CMD_WEBRTC_SIGNAL, FRAME_CMD_REQ, 0x5000044u, 1, R"({"command":8})",
                             FrameOrigin::DataChannel);
    // The sockets work in real time, so this limit uses the steady clock and not the fixture's
    // fake one. The receive loop and the send loop share it and together get 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (link->receivedQueueSize() < 3 && std::chrono::steady_clock::now() < deadline) link->NetProcess();
    ASSERT_EQ(link->receivedQueueSize(), 3u);
    link->onFrameEvent();
    while (link->sendQueueSize() > 0 && std::chrono::steady_clock::now() < deadline) link->SendFrame();

    ASSERT_TRUE(server.waitFor([] {
        Json::Value match;
        match["event"] = "frame";
        match["cmd"] = FRAME_CMD_WEBRTC_SIGNAL;
        match["type"] = FRAME_CMD_RES;
        return match;
    }(), 10, 0, 3)) << [&] {
        std::string all;
        for (const Json::Value& e : server.events()) all += e.toStyledString();
        return all;
    }();
    const std::vector<Json::Value> seen = signalAnswers(server);
    ASSERT_EQ(seen.size(), 3u);
    // The viewer on the data channel gets its answer through the server too, so its address
    // 0x5000044 is among the three.
    const uint32_t to[] = {0x5000044u, 0x5000042u, 0x5000043u};
    const char* bodies[] = {R"({"command":8,"status":1})", R"({"command":5,"status":0})", R"({"command":0,"status":1})"};
    std::vector<std::pair<uint32_t, std::string>> got, want;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i]["mark"].asInt(), FRAME_ENCRYPT_NONE);
        got.emplace_back(seen[i]["dst"].asUInt(), jsonToCompactText(seen[i]["json"]));
        want.emplace_back(to[i], bodies[i]);
    }
    // The order of arrival is no part of the check, so both lists are sorted by address first and
    // end up as 0x5000042, 0x5000043, 0x5000044.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    server.stop();
}

}  // namespace
