/*
 * Drives HlsServer with fake readers and checks when it starts, stops and deletes them. A request
 * for a camera makes the front build a reader through the factory; autoStop, stopWork, a request
 * for another camera or the reader's own onEnd brings the work to an end. The readers count their
 * lives in a ReaderLog that the test declares before the front, so it outlives them. Tests of the
 * idle time move a FakeClock, while those of a stream's end use real threads and real time.
 */
#include "core/firmware/hls/HlsServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/firmware/hls/PelHlsMemoryLive.h"
#include "tests/support/FakeClock.h"

namespace {

// Counts what the front does with its readers; a reader may end by itself after a delay.
struct ReaderLog {
    // The counters are atomic because readers are made, stopped and deleted on several threads;
    // the two plain settings below are set before the first request.
    std::atomic<int> made{0};
    std::atomic<int> stopped{0};
    std::atomic<int> deleted{0};
    std::atomic<int> live{0};
    // Highest value live has reached; 1 proves that no two readers overlapped, even for a moment.
    std::atomic<int> maxLive{0};
    bool startOk = true;
    int endAfterMs = -1;  // < 0: never ends by itself
};

class FakeReader : public HlsServer::Reader {
public:
    FakeReader(ReaderLog& log, HlsServer& front) : m_log(log), m_front(front) {
        int now = ++m_log.live;
        int seen = m_log.maxLive.load();
        // Raises the maximum without a lock. When the exchange fails, seen is reloaded with the
        // current value: with now = 2 and another thread having just stored 2, the loop ends
        // without a write.
        while (now > seen && !m_log.maxLive.compare_exchange_weak(seen, now)) {
        }
        ++m_log.made;
    }
    // Stops first, since destroying a std::thread that is still joinable terminates the program.
    // The reader therefore counts as live until its thread has finished.
    ~FakeReader() override {
        stop();
        --m_log.live;
        ++m_log.deleted;
    }
    bool start() override {
        if (!m_log.startOk) return false;
        // Set before the thread exists, otherwise its loop could see false and end at once.
        m_running = true;
        if (m_log.endAfterMs >= 0) {
            m_thread = std::thread([this] {
                auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_log.endAfterMs);
                while (m_running && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // The exchange decides who ended the reader: it yields true when the time ran out
                // and false when stop() cleared the flag first. The call comes from the reader's
                // own thread, so the front cannot join the reader inside onEnd.
                m_front.onEnd(m_running.exchange(false));
            });
        }
        return true;
    }
    // May be called repeatedly: the count rises once, and after the first join the thread is no
    // longer joinable. The flag is cleared before the join so the loop can leave. The join also
    // waits for a running onEnd, so a caller must not hold a lock that onEnd waits for.
    void stop() override {
        if (!m_stopCounted.exchange(true)) ++m_log.stopped;
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    ReaderLog& m_log;
    HlsServer& m_front;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopCounted{false};
    std::thread m_thread;
};

// Keeps a reference to the log and ignores the camera id, so the readers behave alike for every
// camera.
HlsServer::ReaderFactory factoryOf(ReaderLog& log) {
    return [&log](int32_t, HlsServer& front) -> std::unique_ptr<HlsServer::Reader> {
        return std::make_unique<FakeReader>(log, front);
    };
}

// One short wait per request: the clock tests move time themselves.
HlsServer::Settings quick() {
    HlsServer::Settings s;
    s.waitTries = 0;
    s.waitMicros = 1000;
    return s;
}

// The return value is expected to be true even when the response is a 404, so tests look into the
// response text for the outcome.
std::string request(HlsServer& front, int id, const std::string& file = "index.m3u8") {
    std::string response;
    EXPECT_TRUE(front.getChcheFile(id, file, "tok", response));
    return response;
}

TEST(HlsServerFront, IdleFrontDoesNothingAndPrintsNothing) {
    ReaderLog log;
    HlsServer front(quick(), factoryOf(log));
    // The open segment is compared before and after, to show that data arriving without a camera
    // is not stored.
    std::string before = front.store().openSegment();
    testing::internal::CaptureStdout();
    front.autoStop();
    front.stopWork();
    std::string video("\x00\x00\x00\x01\x41\x9a\x00\x00", 8);
    front.onData(0, 40, video);
    front.onMediaInfo(HlsMediaInfo{});
    front.onEnd(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(front.store().openSegment(), before);
    EXPECT_EQ(front.getCameraId(), -1);
    EXPECT_EQ(log.made, 0);
}

TEST(HlsServerFront, StopsOnlyMoreThanTheIdleTimeAfterTheLastRequest) {
    FakeClock clock(1714572309, 0);
    ReaderLog log;
    HlsServer front(quick(), factoryOf(log));
    testing::internal::CaptureStdout();
    EXPECT_NE(request(front, 7).find("404"), std::string::npos);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("HLS:start work[cameraId:7]\n"), std::string::npos);
    EXPECT_EQ(out.find("tok"), std::string::npos);  // the token is never printed
    // The 60.5 seconds count as 60 whole seconds, which is not more than the limit; one second
    // later 61.5 counts as 61 and the front stops.
    clock.advance(60.5);  // T + 60
    testing::internal::CaptureStdout();
    front.autoStop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(front.getCameraId(), 7);
    clock.advance(1.0);  // T + 61
    testing::internal::CaptureStdout();
    front.autoStop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "HLS:stop work\n");
    EXPECT_EQ(front.getCameraId(), -1);
    EXPECT_EQ(log.stopped, 1);
    EXPECT_EQ(log.deleted, 1);
}

TEST(HlsServerFront, SameCameraOnlyRefreshesTheRequestTime) {
    FakeClock clock(1714572309, 0);
    ReaderLog log;
    HlsServer front(quick(), factoryOf(log));
    testing::internal::CaptureStdout();
    request(front, 7);
    clock.advance(50);
    request(front, 7, "0.ts");
    clock.advance(50);
    // 100 seconds have passed since the first request but 50 since the second, so the front keeps
    // running. A segment request refreshes the time just as a playlist request does.
    front.autoStop();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(front.getCameraId(), 7);
    EXPECT_EQ(log.made, 1);
    EXPECT_EQ(log.stopped, 0);
}

TEST(HlsServerFront, AnotherCameraStopsTheFirstAndRestartsAtSegmentZero) {
    FakeClock clock(1714572309, 0);
    ReaderLog log;
    HlsServer front(quick(), factoryOf(log));
    testing::internal::CaptureStdout();
    request(front, 7);
    testing::internal::GetCapturedStdout();
    // Moves the store to segment 2, so that the 0 expected later can come only from the restart.
    front.store().createNewTs();
    front.store().createNewTs();
    ASSERT_EQ(front.store().getSegmentIndex(), 2);
    testing::internal::CaptureStdout();
    request(front, 8);
    std::string out = testing::internal::GetCapturedStdout();
    size_t stop = out.find("HLS:stop work\n");
    ASSERT_NE(stop, std::string::npos);
    // Searches from the position of the stop line, which proves the order of the two messages.
    EXPECT_NE(out.find("HLS:start work[cameraId:8]\n", stop), std::string::npos);
    EXPECT_EQ(front.store().getSegmentIndex(), 0);
    EXPECT_EQ(front.getCameraId(), 8);
    EXPECT_EQ(log.made, 2);
    EXPECT_EQ(log.deleted, 1);
    // The first reader must be destroyed before the second is constructed, as the constructor
    // already counts it as live.
    EXPECT_EQ(log.maxLive, 1);
}

TEST(HlsServerFront, ReaderThatCannotStartLeavesTheFrontIdle) {
    ReaderLog log;
    log.startOk = false;
    HlsServer front(quick(), factoryOf(log));
    testing::internal::CaptureStdout();
    EXPECT_NE(request(front, 3).find("404"), std::string::npos);
    testing::internal::GetCapturedStdout();
    // The reader was built before start() failed, so it has to be deleted and the camera id set
    // back to -1.
    EXPECT_EQ(front.getCameraId(), -1);
    EXPECT_EQ(log.deleted, 1);
}

TEST(HlsServerFront, StreamEndFreesAWaitingRequestWithinAWait) {
    ReaderLog log;
    log.endAfterMs = 300;
    HlsServer other(HlsServer::Settings{}, factoryOf(log));  // the real waits: 151 of 100 ms
    testing::internal::CaptureStdout();
    auto begun = std::chrono::steady_clock::now();
    std::string response = request(other, 5);
    auto took = std::chrono::steady_clock::now() - begun;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(response.find("404"), std::string::npos);
    // Without the wake-up the request would take about 15.1 seconds. The limit allows the reader's
    // 300 ms, one wait of 100 ms and 50 ms to spare.
    EXPECT_LT(took, std::chrono::milliseconds(300 + 150));
    EXPECT_TRUE(other.streamEnded());
    EXPECT_EQ(other.getCameraId(), -1);
    EXPECT_NE(out.find("HLS:stop work\n"), std::string::npos);
    // The ended reader is joined and deleted by the next stop, once.
    EXPECT_EQ(log.deleted, 0);
    other.stopWork();
    EXPECT_EQ(log.deleted, 1);
    other.stopWork();
    EXPECT_EQ(log.deleted, 1);
}

TEST(HlsServerFront, StoppedReaderReportsNothingMore) {
    ReaderLog log;
    HlsServer front(quick(), factoryOf(log));
    testing::internal::CaptureStdout();
    request(front, 4);
    // False is what a reader reports after being stopped, so it must not end the current work.
    front.onEnd(false);
    EXPECT_EQ(front.getCameraId(), 4);
    front.stopWork();
    front.stopWork();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.deleted, 1);
}

// Six requests on two cameras while readers end by themselves and the tick stops: at most
// one reader lives at a time and each is deleted once.
TEST(HlsServerFront, ConcurrentRequestsEndsAndStopsKeepOneReader) {
    ReaderLog log;
    log.endAfterMs = 3;
    HlsServer::Settings s;
    // Even zero elapsed seconds are more than -1.
    s.idleSeconds = -1;  // every tick stops
    s.waitTries = 2;
    s.waitMicros = 2000;
    {
        HlsServer front(s, factoryOf(log));
        testing::internal::CaptureStdout();
        std::atomic<bool> go{true};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                // Even threads ask for camera 1 and odd ones for camera 2, 180 requests in total,
                // so switches, ends after 3 ms and ticks keep colliding.
                for (int i = 0; i < 30; ++i) request(front, t % 2 == 0 ? 1 : 2);
            });
        }
        std::thread ticker([&] {
            while (go) {
                front.autoStop();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // The requesters are joined first, then the ticker, and stopWork comes last: after that no
        // thread is left that could start another reader, so live must be 0.
        for (auto& t : threads) t.join();
        go = false;
        ticker.join();
        front.stopWork();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.live, 0);
    }
    EXPECT_EQ(log.maxLive, 1);
    EXPECT_EQ(log.made, log.deleted);
    // Makes sure that restarts really took place, as the checks above would also hold with a
    // single reader.
    EXPECT_GT(log.made, 1);
}

}  // namespace
