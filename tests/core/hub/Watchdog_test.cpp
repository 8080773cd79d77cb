/*
 * Drives the watchdog one 10 s pass at a time on a fake clock and compares the exact list of
 * reports each pass files. A test sets the age of the heart-beats for the coming pass, runs it,
 * and checks the reports and sometimes the stamps left behind. Two thresholds shape the results: a
 * first report once a beat is over 60 s old, at most once a minute, and reboot reports once it
 * passes a limit of its own.
 */
#include "core/hub/Watchdog.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "tests/core/hub/WatchdogFixture.h"

namespace watchdogtest {
namespace {

// These texts are compared whole and in filing order, so they must match the watchdog's own
// wording to the letter. The first four belong to a loop that has not ticked yet, the rest to
// beats that went stale.
const std::string kLogin = "Main thread block login";
const std::string kLoginReboot = "Main thread block login reboot";
const std::string kNeedReboot2 = "camera main thread block2, need reboot";
const std::string kNotLogin2 = "Main thread block not login2";
const std::string kMainBlock = "Camera main thread block";
const std::string kMainReboot = "Main thread block reboot";
const std::string kNeedReboot1 = "camera main thread block1, need reboot";
const std::string kNotLogin1 = "Main thread block not login1";
const std::string kUpdateBlock = "LinuxNetMgr update thread block";
const std::string kUpdateReboot = "Update thread block reboot";
const std::string kNeedReboot3 = "camera main thread block3, need reboot";
const std::string kRecvBlock = "LinuxNetMgr recv thread block";
const std::string kRecvReboot = "Recv thread block reboot";
const std::string kNeedReboot4 = "camera main thread block4, need reboot";

// ---- A core loop that never ticks ----

struct NeverTicksCase {
    const char* name;
    bool signedIn;
    std::map<int, Reports> expected;  // pass -> reports; every other pass files none
    friend void PrintTo(const NeverTicksCase& c, std::ostream* os) { *os << c.name; }
};

// Pass 6 is at exactly 60 s and files nothing, as the limit must be exceeded. Pass 35 is a
// multiple of 7 past 31, so it files three reports, the first report ahead of the pair.
std::map<int, Reports> signedInNeverTicks() {
    // The first report every 7th pass (70 s > 60 s); from pass 31 (310 s > 300 s) the
    // reboot pair on every pass, since signed-in settings leave the stall counter alone.
    std::map<int, Reports> expected;
    for (int pass = 1; pass <= 80; ++pass) {
        Reports reports;
        if (pass % 7 == 0) reports.push_back(kLogin);
        if (pass >= 31) reports.insert(reports.end(), {kLoginReboot, kNeedReboot2});
        if (!reports.empty()) expected[pass] = reports;
    }
    return expected;
}

class NeverTickingLoopTest : public WatchdogTest, public ::testing::WithParamInterface<NeverTicksCase> {};

TEST_P(NeverTickingLoopTest, ReportsByTheStallCounter) {
    const NeverTicksCase& c = GetParam();
    setSignedInSettings(c.signedIn);
    // No heart-beat is stamped here, so the main loop counts as never having ticked for all 800 s.
    for (int passNo = 1; passNo <= 80; ++passNo) {
        auto it = c.expected.find(passNo);
        EXPECT_EQ(pass(), it == c.expected.end() ? Reports{} : it->second) << "pass " << passNo;
    }
}

// When not signed in, the reset at pass 31 also delays the first report: at pass 35 it is 70 s
// since the one at pass 28, but the stall counter is only at 40, so the next comes at pass 38.
INSTANTIATE_TEST_SUITE_P(
    Settings, NeverTickingLoopTest,
    ::testing::Values(NeverTicksCase{"SignedIn", true, signedInNeverTicks()},
                      // "not login2" sets the stall counter back to 0: it climbs again to
                      // 70 (pass 38) and 310 (pass 62).
                      NeverTicksCase{"NotSignedIn",
                                     false,
                                     {{7, {kLogin}},
                                      {14, {kLogin}},
                                      {21, {kLogin}},
                                      {28, {kLogin}},
                                      {31, {kLoginReboot, kNotLogin2}},
                                      {38, {kLogin}},
                                      {45, {kLogin}},
                                      {52, {kLogin}},
                                      {59, {kLogin}},
                                      {62, {kLoginReboot, kNotLogin2}},
                                      {69, {kLogin}},
                                      {76, {kLogin}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- One pass with stale heart-beats, the watchdog running for 70 s ----

struct StaleCase {
    // The ages are in seconds at the moment of the pass, and a negative one puts the stamp in the
    // future. The last two members have defaults, so most rows leave them out.
    const char* name;
    std::optional<double> mainAge, updateAge, recvAge;  // none: stamped at the pass
    Reports expected;
    int32_t mainLimit = 300;
    bool signedIn = true;
    friend void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }
};

class StaleBeatTest : public WatchdogTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleBeatTest, OnePassFiles) {
    const StaleCase& c = GetParam();
    // Seven passes take the watchdog to 70 s, past the first minute in which first reports are
    // held back.
    runQuietly(7);
    // Set after the quiet passes; the fixture's TearDown puts the old limit back.
    g_main_thread_block_limit_secs = c.mainLimit;
    setSignedInSettings(c.signedIn);
    // Has to come before the aged stamps, because it writes all three beats and would wipe them
    // out.
    freshBeats();
    if (c.mainAge) mainLoopAged(*c.mainAge);
    if (c.updateAge) updateThreadAged(*c.updateAge);
    if (c.recvAge) recvThreadAged(*c.recvAge);
    EXPECT_EQ(pass(), c.expected);
}

// The main beat at 60 files nothing and at 65 files the first report, so the comparison is strict.
// With the limit lowered to 30, the same 65 s also brings the reboot pair. Signed-in settings
// decide only which report ends that pair.
INSTANTIATE_TEST_SUITE_P(
    Beats, StaleBeatTest,
    ::testing::Values(
        StaleCase{"Main60_Nothing", 60, {}, {}, {}},
        StaleCase{"Main65_FirstReportOnly", 65, {}, {}, {kMainBlock}},
        StaleCase{"Main310_SignedIn", 310, {}, {}, {kMainBlock, kMainReboot, kNeedReboot1}},
        StaleCase{"Main310_NotSignedIn", 310, {}, {}, {kMainBlock, kMainReboot, kNotLogin1}, 300, false},
        StaleCase{"ServerLimit30_Main65", 65, {}, {}, {kMainBlock, kMainReboot, kNeedReboot1}, 30},
        StaleCase{"MainStampedInTheFuture_Nothing", -3600, {}, {}, {}},
        StaleCase{"Update65_FirstReportOnly", {}, 65, {}, {kUpdateBlock}},
        StaleCase{"Update3010_RebootPair", {}, 3010, {}, {kUpdateBlock, kUpdateReboot, kNeedReboot3}},
        StaleCase{"Recv65_FirstReportOnly", {}, {}, 65, {kRecvBlock}},
        StaleCase{"Recv3010_RebootPair", {}, {}, 3010, {kRecvBlock, kRecvReboot, kNeedReboot4}},
        StaleCase{"AllThree65_InStepOrder", 65, 65, 65, {kMainBlock, kUpdateBlock, kRecvBlock}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the first report waits for the minute to pass. The reboot pair is filed from pass 1, when
// the watchdog has run for 10 s, and the first report joins it at pass 7, at 70 s.
TEST_F(WatchdogTest, FirstReportsWaitOutTheFirstSixPasses) {
    for (int passNo = 1; passNo <= 6; ++passNo) {
        freshBeats();
        mainLoopAged(1000);
        EXPECT_EQ(pass(), (Reports{kMainReboot, kNeedReboot1})) << "pass " << passNo;
    }
    freshBeats();
    mainLoopAged(1000);
    EXPECT_EQ(pass(), (Reports{kMainBlock, kMainReboot, kNeedReboot1}));
}

TEST_F(WatchdogTest, FirstReportComesOncePerMinute) {
    runQuietly(7);
    freshBeats();
    mainLoopAged(65);
    EXPECT_EQ(pass(), Reports{kMainBlock});
    for (int passNo = 1; passNo <= 6; ++passNo) {
        // The main beat is left to age from 65 s to 135 s over these seven passes. That is over 60
        // s throughout but under the 300 s limit, so only the once-a-minute rule keeps the passes
        // quiet.
        freshBeats(false, true, true);
        EXPECT_EQ(pass(), Reports{}) << "pass " << passNo << " after";
    }
    freshBeats(false, true, true);
    EXPECT_EQ(pass(), Reports{kMainBlock}) << "70 s after the last one";
}

// With a blank camera record each link check still files its first two reports, but the "need
// reboot" one is missing and the beat is stamped with the time of the pass.
TEST_F(WatchdogTest, WithoutHubCameraIdTheLinkBeatsAreStampedInstead) {
    m_account.setCameraInfo(strTag_Camera_Info{});
    runQuietly(7);
    freshBeats();
    updateThreadAged(3010);
    recvThreadAged(3010);
    EXPECT_EQ(pass(), (Reports{kUpdateBlock, kUpdateReboot, kRecvBlock, kRecvReboot}));
    EXPECT_EQ(m_link.getUpdateThreadTime(), now());
    EXPECT_EQ(m_link.getRecvThreadTime(), now());
}

TEST_F(WatchdogTest, UnreachableWebApiRestampsTheLoopAndSkipsTheLinkChecks) {
    runQuietly(7);
    Json::Value refuse;
    refuse["accept"] = "refuse";
    ASSERT_TRUE(m_server.setBehaviour("http", refuse));
    freshBeats();
    mainLoopAged(65);
    updateThreadAged(4000);
    recvThreadAged(4000);
    // Read before the pass so that an unchanged value afterwards shows the link checks did not
    // run. At 4000 s old, both beats would otherwise have brought reports.
    const int64_t updateBeat = m_link.getUpdateThreadTime();
    const int64_t recvBeat = m_link.getRecvThreadTime();

    EXPECT_EQ(pass(), Reports{kMainBlock});
    // The port records a report even when delivery fails, so it appears in the list but is left
    // out of the comparison with the server at the end.
    EXPECT_FALSE(m_port.filed.back().delivered);
    EXPECT_EQ(m_account.getLastUpdateTime(), now()) << "a failed report starts the wait again";
    EXPECT_EQ(m_link.getUpdateThreadTime(), updateBeat);
    EXPECT_EQ(m_link.getRecvThreadTime(), recvBeat);
}

TEST_F(WatchdogTest, FailedRebootReportRestampsAndResetsTheStallCounter) {
    runQuietly(7);
    freshBeats();
    mainLoopAged(65);
    ASSERT_EQ(pass(), Reports{kMainBlock});
    Json::Value refuse;
    refuse["accept"] = "refuse";
    ASSERT_TRUE(m_server.setBehaviour("http", refuse));
    // Lowered only after the first report has been delivered, so that the next pass is over the
    // reboot limit while the first report is still held back for the minute.
    g_main_thread_block_limit_secs = 30;

    // The pair stops after its first half: once that delivery fails, no "need reboot" report
    // follows.
    EXPECT_EQ(pass(), Reports{kMainReboot}) << "75 s old, the first report 10 s back";
    EXPECT_FALSE(m_port.filed.back().delivered);
    EXPECT_EQ(m_account.getLastUpdateTime(), now());
    EXPECT_EQ(m_watchdog->stallCounter(), 0);
}

// The beat is 100 s old at the first pass and 190 s at the tenth, yet nothing is filed without an
// account. Signing in does not release a report at once: the minute is counted from the last pass
// without an account, so it comes on the seventh pass, 70 s later.
TEST_F(WatchdogTest, NoReceiveReportWithoutAnAccountAndItsClockFollowsTheTime) {
    runQuietly(7);
    m_account.setAccountId(0);
    recvThreadAged(100);
    for (int passNo = 1; passNo <= 10; ++passNo) {
        freshBeats(true, true, false);
        EXPECT_EQ(pass(), Reports{}) << "pass " << passNo << " without an account";
    }
    m_account.setAccountId(5);
    for (int passNo = 1; passNo <= 7; ++passNo) {
        freshBeats(true, true, false);
        EXPECT_EQ(pass(), passNo == 7 ? Reports{kRecvBlock} : Reports{}) << "pass " << passNo << " signed in";
    }
}

// The stamp comes first and the current time second. A stamp of 5000 at time 1065 gives 0, not
// -3935, so a beat stamped ahead of the clock counts as fresh.
TEST_F(WatchdogTest, AgeOfAStampInTheFutureIsZero) {
    EXPECT_EQ(Watchdog::ageOf(1000, 1065), 65);
    EXPECT_EQ(Watchdog::ageOf(1065, 1065), 0);
    EXPECT_EQ(Watchdog::ageOf(5000, 1065), 0);
}

}  // namespace
}  // namespace watchdogtest
