#pragma once

#include <cstddef>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/firmware/camera/Queuelock.h"
#include "core/firmware/camera/Wakesignal.h"

namespace fwcmd {

// A fixed pool of detached worker threads that run connection objects one after another, first
// in, first out. T has `void doit()` and a destructor that releases what doit left (its socket).
//
// Ownership: addRequest takes the object; the worker that ran it deletes it right after doit.
// Threads: addRequest from the listener's thread; the destructor from the listener's thread,
// once it accepts no more. A worker's exception is caught and printed on standard error.
template <class T>
class threadpool {
public:
    // `maxQueued` bounds the connections waiting for a worker; beyond it addRequest refuses.
    explicit threadpool(int threadCount, size_t maxQueued = static_cast<size_t>(-1))
        : threadCount(threadCount), m_maxQueued(maxQueued) {}

    // Stops the workers, waits until every started one has finished its connection and left,
    // then deletes the connections still queued (closing their sockets).
    ~threadpool() {
        stopWorkers();
        m_queueLock.lock();
        while (m_running > 0) m_allLeft.wait(m_queueLock);
        std::deque<T*> left;
        left.swap(requestQueue);
        m_queueLock.unlock();
        for (T* request : left) delete request;
    }
    threadpool(const threadpool&) = delete;
    threadpool& operator=(const threadpool&) = delete;

    // Creates and detaches the workers. Throws std::system_error when a thread cannot be made;
    // the workers already made keep running until the pool goes.
    void startWorkers() {
        for (int i = 0; i < threadCount; ++i) {
            m_queueLock.lock();
            ++m_running;
            m_queueLock.unlock();
            try {
                std::thread(worker, this).detach();
            } catch (...) {
                m_queueLock.lock();
                --m_running;
                m_allLeft.broadcast();
                m_queueLock.unlock();
                throw;
            }
        }
    }

    // Queues a connection and wakes one worker. Always takes ownership: false when the queue is
    // full or the pool stopping, and then the connection is deleted at once.
    bool addRequest(T* request) {
        std::unique_ptr<T> owned(request);
        m_queueLock.lock();
        const bool taken = !m_stopping && requestQueue.size() < m_maxQueued;
        if (taken) requestQueue.push_back(owned.release());
        m_queueLock.unlock();
        if (taken) m_wakeSignal.signal();
        return taken;
    }

    // Thread entry of a worker: runs the pool's loop and gives the pool back.
    static void* worker(void* pool) {
        static_cast<threadpool*>(pool)->workLoop();
        return pool;
    }

    // The connections waiting for a worker (for the tests and the listener).
    size_t queued() {
        m_queueLock.lock();
        const size_t n = requestQueue.size();
        m_queueLock.unlock();
        return n;
    }

    // Sets `stopping` and wakes every idle worker; running connections finish first.
    void stopWorkers() {
        m_queueLock.lock();
        m_stopping = true;
        m_queueLock.unlock();
        m_wakeSignal.broadcast();
    }

private:
    // The front connection, or null; the caller holds the queue lock.
    T* takeRequest() {
        if (requestQueue.empty()) return nullptr;
        T* front = requestQueue.front();
        requestQueue.pop_front();
        return front;
    }

    void workLoop() {
        m_queueLock.lock();
        while (!m_stopping) {
            T* request = takeRequest();
            if (request == nullptr) {
                m_wakeSignal.wait(m_queueLock);
                continue;
            }
            m_queueLock.unlock();
            run(request);
            m_queueLock.lock();
        }
        // The last touch of the pool: the destructor may free it once this lock is let go.
        --m_running;
        m_allLeft.broadcast();
        m_queueLock.unlock();
    }

    static void run(T* request) {
        try {
            std::unique_ptr<T> owned(request);
            owned->doit();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "threadpool: a connection ended with an error: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "threadpool: a connection ended with an error\n");
        }
    }

    const int threadCount;
    const size_t m_maxQueued;
    std::deque<T*> requestQueue;
    queuelock m_queueLock;
    wakesignal m_wakeSignal;
    wakesignal m_allLeft;
    bool m_stopping = false;  // under m_queueLock
    int m_running = 0;        // workers started and not yet left, under m_queueLock
};

}  // namespace fwcmd
