#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "core/account/ZWaveController.h"

// The session's Z-Wave reports (0x90) on their way to the cloud link, which takes at most 20
// frames at a time and drops the rest: the interview's burst, or a chatty device, would crowd
// out the node list. Reports wait here, oldest first, and are handed on as the link has room.
// A value report replaces a waiting one of the same value (home, node, instance, class,
// index), and a node list the waiting node list: the newer joins the end. Past `kLimit`
// waiting, a new report is dropped (a node list makes room by dropping the oldest); one log
// line for each run of drops.
//
// Thread safety: every member may be called from any thread (the session calls them on the
// core thread); `handOn` calls `send` without the queue's lock.
class ZWaveReportQueue {
public:
    static constexpr size_t kLimit = 256;

    void add(int type, MYJson::Value data);
    // Hands up to `count` reports, oldest first, to `send` (one call each); how many.
    size_t handOn(size_t count, const std::function<void(const ZWaveEventMessage&)>& send);
    size_t size();
    // Reports dropped so far because the queue was full.
    size_t dropped();

private:
    // The identity a newer report of the same thing replaces; empty for reports that
    // replace nothing.
    static std::string replaceKey(int type, const MYJson::Value& data);

    struct Waiting {
        std::string key;
        ZWaveEventMessage message;
    };
    std::mutex m_mutex;
    std::deque<Waiting> m_waiting;
    size_t m_dropped = 0;
    bool m_dropping = false;  // a run of drops was logged and the queue has not had room since
};
