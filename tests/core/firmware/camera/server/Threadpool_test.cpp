// The worker pool with a probe connection: order, capacity, the bound, a stop that waits for
// running workers and deletes what is still queued, and a worker's error.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/firmware/camera/Threadpool.h"

namespace {

using namespace std::chrono_literals;

// What the probes report: the order they ran in, how many run now, and the gate that holds them.
struct Board {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> ran;
    int running = 0, most = 0, deleted = 0;
    bool open = false;

    void release() {
        std::lock_guard<std::mutex> g(mutex);
        open = true;
        changed.notify_all();
    }
    // True when `done` held within two seconds.
    template <class F>
    bool waitFor(F done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 2s, done);
    }
};

struct Probe {
    Board& board;
    int id;
    bool fails = false;
    void doit() {
        std::unique_lock<std::mutex> lock(board.mutex);
        board.ran.push_back(id);
        board.most = std::max(board.most, ++board.running);
        board.changed.notify_all();
        board.changed.wait(lock, [&] { return board.open; });
        --board.running;
        if (fails) throw std::runtime_error("probe failed");
    }
    ~Probe() {
        std::lock_guard<std::mutex> g(board.mutex);
        ++board.deleted;
        board.changed.notify_all();
    }
};

TEST(Threadpool, ThreeWorkersRunThreeAtOnceAndTheRestWait) {
    Board board;
    {
        fwcmd::threadpool<Probe> pool(3);
        pool.startWorkers();
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(pool.addRequest(new Probe{board, i}));
        ASSERT_TRUE(board.waitFor([&] { return board.running == 3; }));
        EXPECT_EQ(pool.queued(), 2u);
        board.release();
        ASSERT_TRUE(board.waitFor([&] { return board.deleted == 5; }));
    }
    EXPECT_EQ(board.most, 3);
    ASSERT_EQ(board.ran.size(), 5u);
    // The two that waited are the last two queued (which of them starts first is a race).
    std::vector<int> late(board.ran.begin() + 3, board.ran.end());
    std::sort(late.begin(), late.end());
    EXPECT_EQ(late, (std::vector<int>{3, 4}));
}

TEST(Threadpool, OneWorkerRunsInArrivalOrder) {
    Board board;
    board.open = true;
    fwcmd::threadpool<Probe> pool(1);
    for (int i = 0; i < 5; ++i) pool.addRequest(new Probe{board, i});
    pool.startWorkers();
    ASSERT_TRUE(board.waitFor([&] { return board.deleted == 5; }));
    EXPECT_EQ(board.ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Threadpool, FullQueueRefusesAndDeletesAtOnce) {
    Board board;
    fwcmd::threadpool<Probe> pool(1, 1);
    pool.startWorkers();
    EXPECT_TRUE(pool.addRequest(new Probe{board, 0}));
    ASSERT_TRUE(board.waitFor([&] { return board.running == 1; }));
    EXPECT_TRUE(pool.addRequest(new Probe{board, 1}));
    EXPECT_FALSE(pool.addRequest(new Probe{board, 2}));
    EXPECT_EQ(board.deleted, 1);
    board.release();
}

TEST(Threadpool, StopWaitsForRunningWorkersAndDeletesTheQueued) {
    Board board;
    std::thread owner([&] {
        fwcmd::threadpool<Probe> pool(2);
        pool.startWorkers();
        for (int i = 0; i < 4; ++i) pool.addRequest(new Probe{board, i});
        board.waitFor([&] { return board.running == 2; });
        pool.stopWorkers();
        // The destructor waits here for the two running probes.
    });
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> g(board.mutex);
        EXPECT_EQ(board.running, 2);
    }
    board.release();
    owner.join();
    EXPECT_EQ(board.ran.size(), 2u) << "queued probes never run after the stop";
    EXPECT_EQ(board.deleted, 4);
}

TEST(Threadpool, AWorkersErrorIsCaughtAndTheWorkerGoesOn) {
    Board board;
    board.open = true;
    fwcmd::threadpool<Probe> pool(1);
    pool.startWorkers();
    pool.addRequest(new Probe{board, 0, true});
    pool.addRequest(new Probe{board, 1});
    ASSERT_TRUE(board.waitFor([&] { return board.deleted == 2; }));
    EXPECT_EQ(board.ran, (std::vector<int>{0, 1}));
}

}  // namespace
