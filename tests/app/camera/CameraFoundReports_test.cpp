// The unlinked hub's camera reports: sent by one worker, so a web API that never answers
// holds up no caller; once per address; the queue and the remembered addresses bounded.
#include "app/camera/CameraFoundReports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A web API that answers only when the test opens it.
class SlowApi {
public:
    void send(const std::string& report) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_opened.wait(lock, [this] { return m_open; });
        sent.push_back(report);
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }
    std::vector<std::string> sent;  // read after drain

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

TEST(CameraFoundReports, OfferingNeverWaitsForTheWebApiAndEachAddressGoesOnce) {
    SlowApi api;
    CameraFoundReports reports([&api](const std::string& report) { api.send(report); });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(reports.offer("10.0.0.1", "first"));
    EXPECT_FALSE(reports.offer("10.0.0.1", "again")) << "the address is reported already";
    int queued = 1;
    for (int i = 0; i < 1000; ++i) queued += reports.offer("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), "r");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "a caller waited for the API";
    // The first may be taken by the worker already: the queue holds the rest.
    EXPECT_LE(queued, static_cast<int>(ErrorReportQueue::kDefaultLimit) + 1);
    api.open();
    reports.drain();
    EXPECT_EQ(static_cast<int>(api.sent.size()), queued);
    EXPECT_EQ(api.sent.front(), "first");
    // Only the last kMaxAddresses are remembered: the first address may be reported again.
    EXPECT_TRUE(reports.offer("10.0.0.1", "later"));
    reports.drain();
    EXPECT_EQ(api.sent.back(), "later");
}

}  // namespace
