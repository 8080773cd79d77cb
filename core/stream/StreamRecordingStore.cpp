#include "core/stream/StreamRecordingStore.h"

#include <atomic>

namespace {
std::atomic<StreamRecordingStore*> g_store{nullptr};
}

StreamRecordingStore* StreamRecordingStore::current() { return g_store.load(std::memory_order_acquire); }

void StreamRecordingStore::install(StreamRecordingStore* store) { g_store.store(store, std::memory_order_release); }
