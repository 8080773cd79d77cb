#pragma once

#include <cstddef>
#include <cstdint>

// The core's seam to the operating system's secure random source, behind session keys,
// nonces and generated passwords. Production code reads SecureRandom::current(); tests
// install a scripted source to see exactly which bytes are drawn.
class SecureRandom {
public:
    virtual ~SecureRandom() = default;

    // Fills buf with size bytes from getrandom(2), retrying after signals and short reads.
    // Never returns fewer bytes: when the kernel has no random source at all the process
    // aborts rather than hand out guessable keys.
    virtual void fill(void* buf, size_t size) const;

    // The process's source. Thread-safe to read.
    static SecureRandom& current();
    // Replaces the process's source; nullptr restores the real one. The caller keeps
    // ownership and must keep the source alive while it is installed.
    static void install(SecureRandom* source);

    // A uniform value in [0, bound) from current(), bound at least 1. Draws again for a
    // value that would bias the result (rejection sampling), so it may draw more than once.
    static uint32_t below(uint32_t bound);
};
