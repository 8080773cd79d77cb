#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

// What the detection engines share.

// The engines' log until the application gives its own: one line on standard output,
// flushed, a line feed added when the format has none.
inline void printEngineLineToStdout(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
    const size_t n = std::strlen(fmt);
    if (n == 0 || fmt[n - 1] != '\n') std::putchar('\n');
    std::fflush(stdout);
}

// The one engine of a kind: made by the first call with a model (Engine::create; null when
// that fails, so a later call tries again), then that engine whatever the arguments. An empty
// model builds nothing. Any thread; the engine lives until the process ends.
template <typename Engine>
Engine* theEngine(const std::string& model, const std::string& labels) {
    static std::atomic<Engine*> published{nullptr};
    static std::mutex creation;
    static std::unique_ptr<Engine> instance;
    if (Engine* engine = published.load(std::memory_order_acquire)) return engine;
    std::lock_guard<std::mutex> lock(creation);
    if (instance) return instance.get();
    if (model.empty()) return nullptr;
    instance = Engine::create(model, labels);
    published.store(instance.get(), std::memory_order_release);
    return instance.get();
}

// The flatbuffer is read in place, so its copy must start on a 4-byte boundary: copies
// `bytes` into a new `buffer` of their size + 4 and returns where the copy starts.
inline const char* alignedModelCopy(const std::string& bytes, std::unique_ptr<char[]>& buffer) {
    buffer = std::make_unique<char[]>(bytes.size() + 4);
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(buffer.get()) + 4) & ~uintptr_t(3));
    std::memcpy(aligned, bytes.data(), bytes.size());
    return aligned;
}
