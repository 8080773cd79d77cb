#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/web/ConnectionAdmission.h"

namespace net {

// The local web server's open connections with what admission needs of each: its client's
// address, whether the client is trusted (loopback, or it showed the page key), and where it
// is in its request. Gathers the counts for decideAdmission and closes the connection a
// newcomer displaces. Any thread.
class ConnectionSlots {
public:
    using Clock = std::chrono::steady_clock;

    // `headGrace`: a client still sending one request head after this may be displaced.
    ConnectionSlots(AdmissionLimits limits, std::chrono::milliseconds headGrace);
    ConnectionSlots(const ConnectionSlots&) = delete;
    ConnectionSlots& operator=(const ConnectionSlots&) = delete;

    // One admitted connection; the slot is free again once the last copy is gone. The table
    // must outlive it. Its calls come from the connection's strand.
    class Slot {
    public:
        Slot(ConnectionSlots& table, uint64_t id, bool probation) : m_table(table), m_id(id), m_probation(probation) {}
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        // Let in on probation: the first request head must show the page key.
        bool onProbation() const { return m_probation; }
        // How to end the connection when a newcomer takes its place; called on any thread.
        void setCloser(std::function<void()> close);
        // Waiting for the first byte of a request: may be displaced from now on.
        void waitingForRequest();
        // A request's first byte came: may be displaced once its head takes longer than the grace.
        void requestStarted();
        // The head is whole: not displaced while the request is served. `keyed`: it showed the key.
        void headRead(bool keyed);

    private:
        ConnectionSlots& m_table;
        const uint64_t m_id;
        const bool m_probation;
    };

    // A slot for a new connection from `address`, after closing the one it displaces; null
    // when it is refused.
    std::shared_ptr<Slot> admit(const std::string& address, bool loopback);
    // Open connections, those on their way out aside.
    size_t open() const;

private:
    enum class Phase { fresh, waiting, inHead, busy, closing };
    struct Entry {
        std::string address;
        bool trusted = false;
        Phase phase = Phase::fresh;
        Clock::time_point since;
        std::function<void()> close;
    };
    using Filter = std::function<bool(const Entry&)>;

    AdmissionState stateFor(const std::string& address, Clock::time_point now) const;
    bool evictable(const Entry& entry, Clock::time_point now) const;
    // The connection to displace: the longest stalled in a head first, then the longest
    // waiting; none when no evictable entry passes `filter`. Marks it closing.
    std::function<void()> takeEvictable(const Filter& filter, Clock::time_point now);
    void update(uint64_t id, const std::function<void(Entry&)>& change);
    // A phase that starts now, unless the connection is on its way out.
    void enter(uint64_t id, Phase phase);
    void remove(uint64_t id);

    const AdmissionLimits m_limits;
    const std::chrono::milliseconds m_headGrace;
    mutable std::mutex m_mutex;
    uint64_t m_lastId = 0;
    std::map<uint64_t, Entry> m_entries;
};

}  // namespace net
