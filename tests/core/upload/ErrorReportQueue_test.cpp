/*
 * Checks that ErrorReportQueue takes reports without waiting for the web API, refuses them once it
 * is full, and logs little about it. The test thread posts while the queue's worker sits inside
 * HangingWebApi; waitEntered() tells it that the first report has left the queue, and open() lets
 * the worker go on. waitEntered() has to come before the queue is filled, or the counts would
 * depend on thread timing.
 */
#include "core/upload/ErrorReportQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"

namespace {

// A web API that holds every report until the test lets it go, and notes what it got.
class HangingWebApi {
public:
    // The wait gives up the mutex while it blocks, so waitEntered() and open() can still take it.
    // Once set, m_open stays true and later reports pass straight through.
    void operator()(const std::string& json) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_open; });
        m_posted.push_back(json);
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    // Waits until the worker is inside the web API with its first report.
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_entered; });
    }
    std::vector<std::string> posted() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posted;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    bool m_entered = false;
    std::vector<std::string> m_posted;
};

TEST(ErrorReportQueue, FilingNeverWaitsForAWebApiThatHangs) {
    HangingWebApi api;
    ErrorReportQueue queue([&api](const std::string& json) { api(json); }, 4);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(queue.post("r0"));
    ASSERT_TRUE(api.waitEntered());
    // r0 is in the worker's hands and takes no place, so r1 to r4 fill the capacity of 4 and the
    // next post is refused.
    for (int n = 1; n <= 4; ++n) EXPECT_TRUE(queue.post("r" + std::to_string(n)));
    EXPECT_FALSE(queue.post("one too many")) << "a full queue drops the report";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(queue.waitIdle(0.05));

    api.open();
    ASSERT_TRUE(queue.waitIdle(10));
    EXPECT_EQ(api.posted(), (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4"})) << "one worker, in filing order";
    EXPECT_EQ(queue.pending(), 0u);
    EXPECT_TRUE(queue.post("later")) << "room again once posted";
    EXPECT_TRUE(queue.waitIdle(10));
}

TEST(ErrorReportQueue, ManyDroppedReportsCostOneLogLine) {
    HangingWebApi api;
    LogCapture log;
    {
        ErrorReportQueue queue([&api](const std::string& json) { api(json); }, 2);
        EXPECT_TRUE(queue.post("r0"));
        ASSERT_TRUE(api.waitEntered());
        EXPECT_TRUE(queue.post("r1"));
        EXPECT_TRUE(queue.post("r2"));
        for (int n = 0; n < 1000; ++n) EXPECT_FALSE(queue.post("dropped"));
        // 1000 refusals, one line; its 2 is r1 and r2, without r0.
        EXPECT_EQ(log.count("error report dropped: 2 reports wait for the web API"), 1);
        EXPECT_EQ(log.lines().size(), 1u) << "the repeats are held back for a minute";
        api.open();
        ASSERT_TRUE(queue.waitIdle(10));
    }
}

}  // namespace
