#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "core/upload/ErrorReportQueue.h"

// The "hub_camera_found" reports of an unlinked hub: filed on the web API's report queue
// (one worker, at most 32 waiting), so a slow web API holds up no discovery thread and a flood
// of spoofed answers grows neither threads nor memory. Each address is reported once while it
// is remembered (the last kMaxAddresses).
//
// Threads: offer from any thread.
class CameraFoundReports {
public:
    static constexpr size_t kMaxAddresses = 256;

    explicit CameraFoundReports(ErrorReportQueue::Sender send = {});

    // Files `report` for `address` unless the address was reported already; true when filed
    // (false too when the queue is full).
    bool offer(const std::string& address, const std::string& report);
    // Waits until every filed report went out (tests).
    void drain();

private:
    std::mutex m_mutex;
    std::set<std::string> m_known;
    std::deque<std::string> m_knownOrder;
    ErrorReportQueue m_queue;
};
