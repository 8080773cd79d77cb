#include "core/stream/SoundStatusSink.h"

#include <atomic>

namespace {
std::atomic<SoundStatusSink*> g_sink{nullptr};
}

SoundStatusSink* SoundStatusSink::current() { return g_sink.load(std::memory_order_acquire); }

void SoundStatusSink::install(SoundStatusSink* sink) { g_sink.store(sink, std::memory_order_release); }
