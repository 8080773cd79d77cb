#pragma once

#include <atomic>
#include <cstdint>

// The sequence numbers a link's frames carry: each frame takes the current number and the
// counter moves on by one; after kFrameSeqWrap comes 1, so 0 is only ever the first.
// The link owns one and shares it between its writers. Thread-safe without a lock.
class FrameSequence {
public:
    static constexpr uint32_t kFrameSeqWrap = 100000000;

    explicit FrameSequence(uint32_t first = 0) : m_uNext(first) {}
    FrameSequence(const FrameSequence&) = delete;
    FrameSequence& operator=(const FrameSequence&) = delete;

    // The number for the next frame. Take it only for a frame that will be built.
    uint32_t next();

private:
    std::atomic<uint32_t> m_uNext;
};
