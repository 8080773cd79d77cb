/*
 * Tests what the hub broadcasts on the LAN and when it suspects that its clock was never set. The
 * broadcast test runs a LinuxNetMgr whose LAN link is swapped for a recorder, so announce can be
 * followed down to the finished frame. WRITABLEPATH, the login flag, the zone and the update time
 * are process-wide, so the tests set them before the calls that read them. The clock test needs no
 * link: it feeds scripted command output to clockLooksUnset, pass by pass.
 */
#include "core/firmware/camera/HubAnnouncement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "core/account/AccountData.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "tests/support/ScriptedDeviceShell.h"

namespace {

struct Sent {
    uint8_t command, type, mark;
    std::string payload;
};

// Stands in for the LAN frame socket in the cloud link's slot.
class RecordingLan final : public LanLink {
public:
    // Holds references to the fixture's list and mutex, so it must not outlive them; TearDown
    // drops the link before anything else.
    explicit RecordingLan(std::vector<Sent>& sent, std::mutex& mutex) : m_sent(sent), m_mutex(mutex) {}
    void updateBoxIpAddress(const std::string&) override {}
    bool sendFrame(uint8_t c, uint8_t t, uint8_t m, const std::string& p) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_sent.push_back({c, t, m, p});
        return true;
    }
    // Records nothing, so a frame sent through this form would be missing from the expected count.
    bool sendFrame(uint8_t, uint8_t, uint8_t, const std::string&, const std::string&) override { return false; }

private:
    std::vector<Sent>& m_sent;
    std::mutex& m_mutex;
};

class HubAnnouncementTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a string literal.
        char folder[] = "/tmp/announce-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_saved = WRITABLEPATH;
        m_dir = std::string(folder) + "/";
        WRITABLEPATH = m_dir;
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.startThreads = false;
        m_link = std::make_unique<LinuxNetMgr>(options);
        m_link->setLanLink(std::make_unique<RecordingLan>(m_sent, m_mutex));
    }
    void TearDown() override {
        m_link.reset();
        AccountData::getInstance()->setIsLogin(false);
        WRITABLEPATH = m_saved;
        std::filesystem::remove_all(m_dir);
    }
    std::vector<Sent> sent() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_sent;
    }
    std::string m_saved, m_dir;
    std::mutex m_mutex;
    std::vector<Sent> m_sent;
    std::unique_ptr<LinuxNetMgr> m_link;
};

TEST_F(HubAnnouncementTest, BroadcastsTheRecordAsCommandTwoTypeThreePlain) {
    // The first call finds no key file and no login, the second finds both, which shows that the
    // record follows the state at each announcement.
    HubAnnouncement::announce(*m_link);
    std::filesystem::create_directories(m_dir + "Key");
    std::ofstream(m_dir + "Key/publiceKey.pem") << "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n";
    AccountData::getInstance()->setIsLogin(true);
    HubAnnouncement::announce(*m_link);
    const std::vector<Sent> frames = sent();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].command, 2);
    EXPECT_EQ(frames[0].type, 3);
    EXPECT_EQ(frames[0].mark, 253);
    const MYJson::Value before = jsonFromString(frames[0].payload);
    EXPECT_FALSE(before["association"].asBool());
    EXPECT_TRUE(before["association"].isBool());
    EXPECT_EQ(before["name"].asString(), "zorodozave_googletv");
    EXPECT_EQ(before["publickey"].asString(), "");  // no key file yet
    const MYJson::Value after = jsonFromString(frames[1].payload);
    EXPECT_TRUE(after["association"].asBool());
    EXPECT_EQ(after["publickey"].asString(), "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
}

TEST(HubAnnouncementClock, TestsTheDateEveryEleventhPassWhileTheClockIsUnsetAndAZoneIsKnown) {
    ScriptedDeviceShell shell;
    const std::string dateTest = "date | grep \"1970\"";
    shell.script(dateTest, {"Thu Jan  1 00:00:05 UTC 1970\n", ""});
    AccountData* account = AccountData::getInstance();
    // The account is shared by the whole process, so this stops the test if an earlier one already
    // counted a heartbeat.
    ASSERT_LE(account->getLastUpdateTime(), 1000000);  // no heartbeat yet
    float countdown = HubAnnouncement::kClockCountdown;
    account->setTimezone("");
    for (int pass = 0; pass < 30; ++pass) EXPECT_FALSE(HubAnnouncement::clockLooksUnset(countdown, shell));
    EXPECT_EQ(countdown, HubAnnouncement::kClockCountdown);  // no zone: no countdown
    account->setTimezone("Europe/Paris");
    std::vector<int> found;
    // The date is looked at on passes 11 and 22. The scripted answers are used up in that order,
    // so only pass 11 still sees 1970.
    for (int pass = 1; pass <= 22; ++pass)
        if (HubAnnouncement::clockLooksUnset(countdown, shell)) found.push_back(pass);
    EXPECT_EQ(found, std::vector<int>{11});  // the second test (pass 22) finds no 1970
    int dates = 0;
    for (const ScriptedDeviceShell::Call& call : shell.calls()) dates += call.what == dateTest;
    EXPECT_EQ(dates, 2);
    account->setLastUpdateTime();  // a heartbeat on a set clock
    for (int pass = 0; pass < 30; ++pass) EXPECT_FALSE(HubAnnouncement::clockLooksUnset(countdown, shell));
    account->setTimezone("");
}

}  // namespace
