#pragma once

#include <mutex>

namespace fwcmd {

// The lock that guards a worker pool's queue. Meets BasicLockable, so a wakesignal can wait
// on it. Any thread.
class queuelock {
public:
    bool lock() {
        m_mutex.lock();
        return true;
    }
    bool unlock() {
        m_mutex.unlock();
        return true;
    }

private:
    std::mutex m_mutex;
};

}  // namespace fwcmd
