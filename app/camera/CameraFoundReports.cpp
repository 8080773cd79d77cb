/*
 * Files a report for an address not yet remembered, then posts it outside the lock so the queue
 * does not hold up other callers.
 */
#include "app/camera/CameraFoundReports.h"

#include <utility>

CameraFoundReports::CameraFoundReports(ErrorReportQueue::Sender send) : m_queue(std::move(send)) {}

bool CameraFoundReports::offer(const std::string& address, const std::string& report) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_known.count(address) != 0) return false;
        // Forgets the oldest first: with 256 remembered, a new address pushes out the earliest,
        // which may then be reported again.
        if (m_knownOrder.size() >= kMaxAddresses) {
            m_known.erase(m_knownOrder.front());
            m_knownOrder.pop_front();
        }
        m_known.insert(address);
        m_knownOrder.push_back(address);
    }
    return m_queue.post(report);
}

void CameraFoundReports::drain() { m_queue.waitIdle(60); }
