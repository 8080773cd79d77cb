// The snapshot upload loop on a thread of its own, against the S3 stand-in, with the
// account singleton's values set by the test.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "core/upload/S3Upload.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SigV4StandIn.h"

namespace {

const std::string kAccess = "AKIDSNAPSHOT";
const std::string kSecret = "snapshot-secret";
// The length is passed because the bytes hold a NUL: built from the bare literal, the string would
// end after 12 bytes instead of 22.
const std::string kJpeg("\xff\xd8 snapshot \x00 bytes \xff\xd9", 22);

class SnapshotLoop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        standIn = std::make_unique<SigV4StandIn>("s3", "DNS:*.s3.us-east-1.velqon.test", kAccess, kSecret);
    }
    static void TearDownTestSuite() { standIn.reset(); }

    void SetUp() override {
        // SYSTEM_WRITABLE_PATH is a bare char pointer into this string, so the string must be a
        // member and must not change while the path is in use.
        m_writable = m_scratch.path().string() + "/";
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_writable.data();
        UserDefault::getInstance()->setStringForKey("s3DomainSuffix", "velqon.test");
        standIn->configure(UserDefault::getInstance(), {""});
        // Replaces the script left by the test before, such as the scripted 403, so that uploads
        // are answered normally unless a test says otherwise.
        standIn->script("[]");
        m_seen = standIn->requests().size();

        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.startThreads = false;
        m_link = std::make_unique<LinuxNetMgr>(std::move(options));
        // The tap runs on the thread that sends the frame, here the loop's, while the test thread
        // reads m_events; hence the lock. Only event frames are kept, each with its mode, which
        // one test checks.
        m_link->setFrameTap([this](uint8_t cmd, uint8_t, const std::string& payload, int32_t mode, uint32_t) {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (cmd == FRAME_CMD_EVENT_PRODUCE) m_events.push_back({payload, mode});
        });
        AccountData::setCloudLink(m_link.get());

        // The account is filled in before the thread starts, and the upload status is left for the
        // test to set: that is what sets the loop to work.
        AccountData* account = AccountData::getInstance();
        account->setS3Bucket("shots");
        account->setS3Region("us-east-1");
        account->setAccessKeyId(kAccess);
        account->setSecretAccessKey(kSecret);
        account->setCurUploadType(5);
        account->setMotionSnapshotData(kJpeg.data(), static_cast<uint32_t>(kJpeg.size()));
        m_loop = std::thread([this] { runSnapshotUploadLoop([this] { return m_run.load(); }); });
    }
    void TearDown() override {
        // The order matters: the loop is stopped and joined first, since it uses the account, the
        // link and, through the tap, this fixture. Only then may they be reset.
        m_run = false;
        m_loop.join();
        AccountData* account = AccountData::getInstance();
        account->setCurUploadStatus(0);
        account->setMotionSnapshotData("", 0);
        // The account is given a bare pointer, so it must let go of the link before m_link is
        // destroyed.
        AccountData::setCloudLink(nullptr);
        m_link->setFrameTap(nullptr);
        m_link.reset();
        UserDefault::destroy();
        SYSTEM_WRITABLE_PATH = m_savedWritablePath;
    }

    // Waits (10 s at most) until the loop has put the status back to 0.
    static bool served() {
        // Tests read events() right after this returns, so they rely on the loop sending its frame
        // before it clears the status.
        for (int i = 0; i < 200; ++i) {
            if (AccountData::getInstance()->getCurUploadStatus() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::vector<std::pair<MYJson::Value, int32_t>> events() {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::pair<MYJson::Value, int32_t>> out;
        for (const auto& [payload, mode] : m_events) out.emplace_back(jsonFromString(payload), mode);
        return out;
    }
    std::vector<MYJson::Value> requests() const {
        std::vector<MYJson::Value> all = standIn->requests();
        // The offset is capped at the list's size: with m_seen 3 and only 2 requests listed, the
        // result is empty rather than a range starting past the end.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(m_seen, all.size())), all.end()};
    }

    static std::unique_ptr<SigV4StandIn> standIn;
    ScratchDir m_scratch;
    std::string m_writable;
    size_t m_seen = 0;
    // Taken when the fixture is constructed, which is before SetUp points the global at the
    // scratch directory.
    char* m_savedWritablePath = SYSTEM_WRITABLE_PATH;
    std::unique_ptr<LinuxNetMgr> m_link;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, int32_t>> m_events;
    std::atomic<bool> m_run{true};
    std::thread m_loop;
};
std::unique_ptr<SigV4StandIn> SnapshotLoop::standIn;

TEST_F(SnapshotLoop, AStoredSnapshotIsAnnouncedWithItsAddress) {
    AccountData::getInstance()->setCurUploadStatus(1);
    const std::string name = AccountData::getInstance()->getCurUploadFileName();
    ASSERT_TRUE(served());
    EXPECT_EQ(standIn->object("4h/share/" + name), kJpeg) << "no plan: the 4h/ prefix";
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second, 254) << "AES";
    // Both sides are printed by the same function after parsing, so spacing in the literal makes
    // no difference.
    EXPECT_EQ(jsonToString(sent[0].first),
              jsonToString(jsonFromString(R"({"type": 5, "SnapshotUrl": "https://s3.us-east-1.velqon.test/shots/4h/share/)" +
                                          name + "\"}")));
}

TEST_F(SnapshotLoop, AFailedUploadIsAnnouncedWithoutAnAddress) {
    standIn->script(R"([{"status": 403}])");
    AccountData::getInstance()->setCurUploadStatus(1);
    ASSERT_TRUE(served());
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(jsonToString(sent[0].first), jsonToString(jsonFromString(R"({"type": 5})")));
}

TEST_F(SnapshotLoop, AnEmptySnapshotEndsTheRequestSilently) {
    // The data is emptied before the status is set, because the loop may act as soon as it sees
    // the status.
    AccountData::getInstance()->setMotionSnapshotData("", 0);
    AccountData::getInstance()->setCurUploadStatus(1);
    ASSERT_TRUE(served());
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(requests().empty());
}

TEST_F(SnapshotLoop, MissingKeysKeepTheRequestUntilTheyArrive) {
    AccountData* account = AccountData::getInstance();
    account->setSecretAccessKey("");
    account->setCurUploadStatus(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(account->getCurUploadStatus(), 1) << "still waiting after two passes";
    EXPECT_TRUE(requests().empty());
    // The status is not set again: the request made above must still be standing and go through
    // once the key is there.
    account->setSecretAccessKey(kSecret);
    ASSERT_TRUE(served());
    // Exactly one event, so the passes that found no key announced nothing.
    EXPECT_EQ(events().size(), 1u);
}

}  // namespace
