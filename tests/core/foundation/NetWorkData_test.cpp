/*
 * Checks that the process has one NetWorkData record and that its flags can be used from several
 * threads with no lock. Every test works on that same record, so the fixture resets the flags
 * afterwards. The threaded tests rely on exchange, which reads and writes a flag in one step, to
 * hand a request or a claim to a single thread.
 */
#include "core/foundation/NetWorkData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

// Puts every flag back to its start value when a test ends, for the tests after it.
class NetWorkDataTest : public ::testing::Test {
protected:
    NetWorkData* record = NetWorkData::getInstance();
    void TearDown() override {
        record->m_iEnable = 0;
        record->m_bFirmwareUpdating = false;
        record->m_bAPDownRequest = false;
        record->m_bLedBlink = false;
    }
};

TEST_F(NetWorkDataTest, OneRecordWithQuietStartValues) {
    EXPECT_EQ(NetWorkData::getInstance(), record);
    EXPECT_EQ(NetWorkData::m_pNetWorkData.load(), record);
    EXPECT_TRUE(record->init());
    EXPECT_EQ(record->m_iEnable, 0);
    EXPECT_FALSE(record->m_bFirmwareUpdating);
    EXPECT_FALSE(record->m_bAPDownRequest);
    EXPECT_FALSE(record->m_bLedBlink);
}

TEST_F(NetWorkDataTest, FirstCallsFromSeveralThreadsShareOneRecord) {
    std::vector<NetWorkData*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector that is already full size, so the threads
    // share no slot and none moves.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = NetWorkData::getInstance(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<NetWorkData*>(seen.begin(), seen.end()), std::set<NetWorkData*>{record});
}

// Connection threads set and read flags while the core thread reads and clears them.
TEST_F(NetWorkDataTest, FlagsAreSharedBetweenThreadsWithoutALock) {
    std::atomic<bool> stop{false};
    std::atomic<int> apDownsSeen{0};
    std::thread core([&] {
        while (!stop) {
            // Reading and clearing in one step means a request set in between can't be wiped
            // unseen.
            if (record->m_bAPDownRequest.exchange(false)) ++apDownsSeen;
            (void)record->m_bLedBlink.load();
            (void)record->m_iEnable.load();
        }
    });
    std::vector<std::thread> connections;
    for (int i = 0; i < 4; ++i) {
        connections.emplace_back([this, i] {
            for (int n = 0; n < 2000; ++n) {
                record->m_iEnable = (n + i) % 2;
                record->m_bLedBlink = true;
                record->m_bAPDownRequest = true;
            }
        });
    }
    // The order matters: once the setters are joined no new request can come, the wait lets the
    // core thread take the last one, and only then may it stop.
    for (auto& t : connections) t.join();
    while (record->m_bAPDownRequest) std::this_thread::yield();
    stop = true;
    core.join();
    // Requests set before the core thread looks merge into one, so 8000 sets guarantee only one
    // sighting.
    EXPECT_GE(apDownsSeen, 1);
    EXPECT_TRUE(record->m_bLedBlink);
    EXPECT_FALSE(record->m_bAPDownRequest);
}

// A second firmware upload while one runs is refused: exactly one caller takes the flag.
TEST_F(NetWorkDataTest, OnlyOneUploadTakesTheFirmwareFlag) {
    std::atomic<int> started{0};
    std::vector<std::thread> uploads;
    for (int i = 0; i < 8; ++i)
        uploads.emplace_back([&] {
            // exchange returns the old value, so only the caller that found false counts itself.
            if (!record->m_bFirmwareUpdating.exchange(true)) ++started;
        });
    for (auto& t : uploads) t.join();
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(record->m_bFirmwareUpdating);
}

}  // namespace
