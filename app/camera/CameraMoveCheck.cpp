/*
 * Settles camera identity questions one at a time on a single worker thread. learn and check each
 * fill a Job for push, run takes jobs in order of arrival, and handle asks the devices and, for a
 * check, ends in m_moved or refuse. m_mutex guards the queue, the flags, the learnt identities and
 * the refusals, but is released while a device is asked or m_moved runs, so a caller of push does
 * not wait for the network.
 */
#include "app/camera/CameraMoveCheck.h"

#include <algorithm>
#include <chrono>

#include "app/base/System.h"
#include "core/foundation/Log.h"
#include "net/discovery/DeviceInformation.h"

CameraMoveCheck::CameraMoveCheck(Identify identify, Moved moved)
    : m_identify(std::move(identify)), m_moved(std::move(moved)) {}

CameraMoveCheck::~CameraMoveCheck() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so the worker cannot miss it between testing its condition and going
        // to sleep. Jobs still queued are dropped.
        m_stopping = true;
        m_wake.notify_all();
    }
    // Joined after the lock is released, because run must take the mutex again once handle
    // returns.
    if (m_worker.joinable()) m_worker.join();
}

void CameraMoveCheck::push(Job job) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) return;
    // A learn and a check for one camera may wait side by side. The running job has already left
    // the queue, so another of its kind can queue behind it.
    const bool waiting = std::any_of(m_jobs.begin(), m_jobs.end(), [&job](const Job& queued) {
        return queued.id == job.id && queued.isCheck == job.isCheck;
    });
    if (waiting || m_jobs.size() >= kMaxJobs) return;
    m_jobs.push_back(std::move(job));
    // Started on first use: a registry that never sees a move runs no thread.
    if (!m_worker.joinable()) m_worker = std::thread([this] { run(); });
    m_wake.notify_all();
}

void CameraMoveCheck::learn(int id, const std::string& host, int port, const Login& login) {
    if (id <= 0 || host.empty()) return;
    Job job;
    job.id = id;
    job.from = host;
    job.fromPort = port;
    job.login = login;
    push(std::move(job));
}

void CameraMoveCheck::check(int id, const std::string& from, int fromPort, const std::string& to, int toPort,
                            const Login& login) {
    if (id <= 0 || to.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto refused = m_refused.find({id, to});
        if (refused != m_refused.end()) {
            // A move refused at 0 ms is dropped up to 599999 ms; from 600000 ms on the entry is
            // erased and the move is queued again.
            if (System::currentTimeMillis() - refused->second < kRetryMs) return;
            m_refused.erase(refused);
        }
    }
    Job job;
    job.isCheck = true;
    job.id = id;
    job.from = from;
    job.fromPort = fromPort;
    job.to = to;
    job.toPort = toPort;
    job.login = login;
    push(std::move(job));
}

std::string CameraMoveCheck::identityOf(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto known = m_identities.find(id);
    return known == m_identities.end() ? "" : known->second;
}

void CameraMoveCheck::drain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // An empty queue is not enough: the worker pops a job before handling it, and m_busy covers
    // that time.
    m_wake.wait(lock, [this] { return m_stopping || (m_jobs.empty() && !m_busy); });
}

void CameraMoveCheck::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_stopping) return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();
        handle(job);
        lock.lock();
        m_busy = false;
        // drain waits on the same condition variable as the worker.
        m_wake.notify_all();
    }
}

void CameraMoveCheck::handle(const Job& job) {
    const std::string atOld = job.from.empty() ? "" : m_identify(job.from, job.fromPort, job.login);
    if (!atOld.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Silence at the old address keeps the identity learnt earlier, which a later check
        // compares against.
        m_identities[job.id] = atOld;
    }
    if (!job.isCheck) return;
    // Still answering where the account has it: the answer naming another address is not it.
    if (!atOld.empty()) return refuse(job, "it still answers at its address");
    const std::string known = identityOf(job.id);
    // Must come before the comparison: an unknown identity is empty, and so is the result for a
    // silent device, so the two would match.
    if (known.empty()) return refuse(job, "its identity is not known");
    if (m_identify(job.to, job.toPort, job.login) != known) return refuse(job, "the device there is not it");
    log("camera %d moved from %s to %s: proved itself there", job.id, job.from.c_str(), job.to.c_str());
    m_moved(job.id, job.from, job.to);
}

void CameraMoveCheck::refuse(const Job& job, const char* why) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_refused.size() >= kMaxRefused) {
            auto oldest = std::min_element(m_refused.begin(), m_refused.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
            m_refused.erase(oldest);
        }
        m_refused[{job.id, job.to}] = System::currentTimeMillis();
    }
    log("camera %d: a discovery answer names it at %s; ignored (%s)", job.id, job.to.c_str(), why);
}

std::string CameraMoveCheck::onvifIdentity(const std::string& host, int port, const Login& login) {
    auto information = net::onvif::DeviceInformation::ask(host, port > 0 ? port : 80, login.user, login.password,
                                                           std::chrono::milliseconds(3000));
    // No answer becomes an empty identity, which handle takes as silence.
    return information ? information->identity() : "";
}
