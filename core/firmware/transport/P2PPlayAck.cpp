/*
 * Keeps the process's sink in one atomic pointer, so neither call locks.
 */
#include "core/firmware/transport/P2PPlayAck.h"

#include <atomic>

namespace {
std::atomic<P2PPlayAck*> g_sink{nullptr};
}  // namespace

P2PPlayAck* P2PPlayAck::current() { return g_sink.load(); }
void P2PPlayAck::install(P2PPlayAck* sink) { g_sink.store(sink); }
