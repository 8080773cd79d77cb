#include "app/detection/AIService.h"

#include <pthread.h>

AIService* AIService::getInstance() {
    static AIService instance;
    return &instance;
}

// The thread starts last, once every member it reads exists; named here, so it bears its
// name once getInstance returns.
AIService::AIService() : m_thread(&AIService::run, this) {
    pthread_setname_np(m_thread.native_handle(), "velqon-detect");
}

AIService::~AIService() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bRunning = false;
    }
    m_wake.notify_all();
    m_thread.join();
}

void AIService::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait(lock, [this] { return !m_bRunning; });
}
