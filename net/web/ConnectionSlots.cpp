/*
 * Keeps the open connections in a table under one mutex and settles in admit who gets in and who
 * is closed for it. Each Slot reports its connection's progress by id, and the phase with its
 * start time tells whether the connection may be displaced. A displaced entry turns to closing,
 * stops counting at once, and leaves the table when its Slot is destroyed.
 */
#include "net/web/ConnectionSlots.h"

namespace net {

ConnectionSlots::ConnectionSlots(AdmissionLimits limits, std::chrono::milliseconds headGrace)
    : m_limits(limits), m_headGrace(headGrace) {}

ConnectionSlots::Slot::~Slot() { m_table.remove(m_id); }

void ConnectionSlots::Slot::setCloser(std::function<void()> close) {
    m_table.update(m_id, [&](Entry& entry) { entry.close = std::move(close); });
}

void ConnectionSlots::Slot::waitingForRequest() { m_table.enter(m_id, Phase::waiting); }

void ConnectionSlots::Slot::requestStarted() { m_table.enter(m_id, Phase::inHead); }

void ConnectionSlots::Slot::headRead(bool keyed) {
    m_table.update(m_id, [&](Entry& entry) {
        // Trust is only gained here: a later head without the key does not take it back.
        if (keyed) entry.trusted = true;
        if (entry.phase != Phase::closing) entry.phase = Phase::busy;
    });
}

void ConnectionSlots::update(uint64_t id, const std::function<void(Entry&)>& change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_entries.find(id);
    if (found != m_entries.end()) change(found->second);
}

void ConnectionSlots::enter(uint64_t id, Phase phase) {
    const Clock::time_point now = Clock::now();
    update(id, [&](Entry& entry) {
        // Closing is final: a late call from the connection must not make it count again or let it
        // be picked twice.
        if (entry.phase == Phase::closing) return;
        entry.phase = phase;
        entry.since = now;
    });
}

void ConnectionSlots::remove(uint64_t id) {
    std::function<void()> close;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_entries.find(id);
        if (found == m_entries.end()) return;
        // Destroyed outside the lock: the closer may hold the last reference to its connection.
        close = std::move(found->second.close);
        m_entries.erase(found);
    }
}

bool ConnectionSlots::evictable(const Entry& entry, Clock::time_point now) const {
    // Without a closer there is no way to end the connection, so it cannot be picked in any phase.
    if (!entry.close) return false;
    if (entry.phase == Phase::waiting) return true;
    return entry.phase == Phase::inHead && now - entry.since >= m_headGrace;
}

// The caller holds m_mutex. The counts narrow step by step: with one loopback client and two
// untrusted ones from different addresses, a newcomer from one of those two addresses sees open 3,
// untrusted 2 and fromAddress 1.
AdmissionState ConnectionSlots::stateFor(const std::string& address, Clock::time_point now) const {
    AdmissionState state;
    for (const auto& [id, entry] : m_entries) {
        if (entry.phase == Phase::closing) continue;
        ++state.open;
        const bool canGo = evictable(entry, now);
        state.evictableAny = state.evictableAny || canGo;
        if (entry.trusted) continue;
        ++state.untrusted;
        state.evictableUntrusted = state.evictableUntrusted || canGo;
        if (entry.address != address) continue;
        ++state.fromAddress;
        state.evictableFromAddress = state.evictableFromAddress || canGo;
    }
    return state;
}

std::function<void()> ConnectionSlots::takeEvictable(const Filter& filter, Clock::time_point now) {
    Entry* best = nullptr;
    for (auto& [id, entry] : m_entries) {
        if (entry.phase == Phase::closing || !evictable(entry, now) || !filter(entry)) continue;
        if (!best) {
            best = &entry;
            continue;
        }
        // Stalled heads go before idle waits; within each, the oldest first.
        const bool stalled = entry.phase == Phase::inHead, bestStalled = best->phase == Phase::inHead;
        // A head stalled for 20 seconds goes before a connection idle for 60; of two idle ones,
        // the one waiting since the earlier time goes.
        if (stalled != bestStalled ? stalled : entry.since < best->since) best = &entry;
    }
    if (!best) return {};
    // Marked under the caller's lock, so the next newcomer cannot pick the same connection.
    best->phase = Phase::closing;
    return best->close;
}

std::shared_ptr<ConnectionSlots::Slot> ConnectionSlots::admit(const std::string& address, bool loopback) {
    const Clock::time_point now = Clock::now();
    std::function<void()> displaced;
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counts, decision and pick share one lock and one `now`, so the entry that set an
        // evictable flag is still there to be taken. With 256 open at a total of 256, the
        // displaced one leaves 255 and the newcomer makes it 256 again.
        const Admission admission = decideAdmission(m_limits, stateFor(address, now), loopback);
        switch (admission) {
            case Admission::refuse:
                return nullptr;
            case Admission::evictFromAddress:
                displaced = takeEvictable([&](const Entry& e) { return !e.trusted && e.address == address; }, now);
                break;
            case Admission::evictUntrusted:
                displaced = takeEvictable([](const Entry& e) { return !e.trusted; }, now);
                break;
            case Admission::evictAny:
                displaced = takeEvictable([](const Entry&) { return true; }, now);
                break;
            case Admission::admit:
            case Admission::admitOnProbation:
                break;
        }
        const uint64_t id = ++m_lastId;
        Entry entry;
        entry.address = address;
        entry.trusted = loopback;
        entry.since = now;
        m_entries.emplace(id, std::move(entry));
        slot = std::make_shared<Slot>(*this, id, admission == Admission::admitOnProbation);
    }
    // Called only after the lock is released: a closer that lets go of the last Slot reference
    // runs remove, which locks the same non-recursive mutex.
    if (displaced) displaced();
    return slot;
}

size_t ConnectionSlots::open() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const auto& [id, entry] : m_entries) count += entry.phase != Phase::closing;
    return count;
}

}  // namespace net
