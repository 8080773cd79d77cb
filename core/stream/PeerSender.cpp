/*
 * Publishes one process-wide pointer, release to acquire, so readers see a fully constructed
 * sender.
 */
#include "core/stream/PeerSender.h"

#include <atomic>

namespace {
std::atomic<PeerSender*> g_sender{nullptr};
}

PeerSender* PeerSender::current() { return g_sender.load(std::memory_order_acquire); }

void PeerSender::install(PeerSender* sender) { g_sender.store(sender, std::memory_order_release); }
