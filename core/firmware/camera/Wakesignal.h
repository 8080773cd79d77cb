#pragma once

#include <condition_variable>

#include "core/firmware/camera/Queuelock.h"

namespace fwcmd {

// Where a pool's idle workers wait. A worker waits while holding the pool's queuelock (the
// wait releases it and takes it again), so a request queued between its look at the queue
// and its wait is never missed.
class wakesignal {
public:
    // The caller holds `held`; a wake-up may come with nothing to do.
    bool wait(queuelock& held) {
        m_condition.wait(held);
        return true;
    }
    bool signal() {
        m_condition.notify_one();
        return true;
    }
    bool broadcast() {
        m_condition.notify_all();
        return true;
    }

private:
    std::condition_variable_any m_condition;
};

}  // namespace fwcmd
