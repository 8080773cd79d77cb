#include "core/foundation/SecureRandom.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
// Never destroyed: a thread still running while the process exits may draw from it.
SecureRandom& realSource() {
    static SecureRandom* const source = new SecureRandom();
    return *source;
}
std::atomic<SecureRandom*> g_source{nullptr};
}  // namespace

void SecureRandom::fill(void* buf, size_t size) const {
    auto* out = static_cast<unsigned char*>(buf);
    while (size > 0) {
        ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "secure random source unavailable (errno %d)\n", errno);
            std::abort();
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
}

SecureRandom& SecureRandom::current() {
    SecureRandom* installed = g_source.load(std::memory_order_acquire);
    return installed ? *installed : realSource();
}

void SecureRandom::install(SecureRandom* source) {
    g_source.store(source, std::memory_order_release);
}

uint32_t SecureRandom::below(uint32_t bound) {
    if (bound <= 1) return 0;
    // The largest multiple of bound that fits 2^32; draws at or above it are discarded.
    const uint64_t limit = (uint64_t{1} << 32) - ((uint64_t{1} << 32) % bound);
    for (;;) {
        uint32_t value = 0;
        current().fill(&value, sizeof value);
        if (value < limit) return value % bound;
    }
}
