/*
 * Checks that ScopedLock takes its lock when built and gives it back on each way out of a scope,
 * and that LinuxLock keeps two threads apart. A counting ILock shows the guard's calls within one
 * thread. The real lock is then tried across threads, where a missed release would hang the run
 * instead of failing an expectation.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "core/foundation/LinuxLock.h"
#include "core/foundation/ScopedLock.h"

namespace {

// Records how the guard drives the interface.
class CountingLock : public ILock {
public:
    void Lock() override { ++locks; }
    void UnLock() override { ++unlocks; }
    bool held() const { return locks != unlocks; }
    int locks = 0;
    int unlocks = 0;
};

int earlyReturn(CountingLock& lock, bool leaveEarly) {
    ScopedLock guard(&lock);
    EXPECT_TRUE(lock.held());
    if (leaveEarly) return 1;
    return 2;
}

TEST(ScopedLock, ReleasesOnEveryWayOut) {
    CountingLock lock;
    { ScopedLock guard(&lock); }
    EXPECT_FALSE(lock.held());

    earlyReturn(lock, true);
    EXPECT_FALSE(lock.held());
    earlyReturn(lock, false);
    EXPECT_FALSE(lock.held());

    EXPECT_THROW(
        {
            ScopedLock guard(&lock);
            throw std::runtime_error("boom");
        },
        std::runtime_error);
    EXPECT_FALSE(lock.held());
    // One lock each for the bare scope, the early return, the normal return and the throw.
    EXPECT_EQ(lock.locks, 4);
}

TEST(ScopedLock, RealLockIsFreeAfterTheScope) {
    LinuxLock lock;
    try {
        ScopedLock guard(&lock);
        throw 1;
    } catch (int) {
    }
    // Would deadlock if the guard had not released it.
    std::thread other([&] {
        lock.Lock();
        lock.UnLock();
    });
    other.join();
}

TEST(LinuxLock, TwoThreadsCountExactly) {
    LinuxLock lock;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 1000000; ++i) {
            ScopedLock guard(&lock);
            // A plain long: unguarded increments from two threads could overwrite each other and
            // fall short.
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 2000000);
}

}  // namespace
