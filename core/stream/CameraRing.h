#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/foundation/RingBuffer.h"

// The camera buffer's one copy of the stored frames, shared by every reader slot: records are
// appended once and each reader copies its own records out of it at its own pace. Positions
// count every byte ever appended, so a position tells whether later appends have overwritten it.
//
// One writer at a time appends (CameraServer holds its lock). copyOut may run on any thread at
// the same time as an append, for bytes that the append does not overwrite: the server keeps
// that promise by emptying every reader whose oldest record an append would reach.
class CameraRing {
public:
    // A ring of `capacity` bytes; ready() is false when it could not be allocated.
    explicit CameraRing(uint64_t capacity);

    bool ready() const { return m_ring != nullptr; }
    // How many bytes behind end() are still intact.
    uint64_t capacity() const { return m_capacity; }
    // The position after the last byte appended. Writer only.
    uint64_t end() const { return m_end; }
    // The position at which the next record will start. Writer only.
    uint64_t nextRecord() const;
    // Appends `data` as one record at nextRecord() (the next cache-line boundary of the
    // block); returns its position. Writer only; needs ready().
    uint64_t append(const uint8_t* data, size_t length);
    // Moves end() forward to the next start of the block, so the next record is written at
    // its start again. Only when no reader waits for anything in the ring: while readers keep
    // up, the records then stay in the same few cache-warm pages. Writer only.
    void rewind();
    // Copies `count` bytes from `position` into `dst`. The caller makes sure that they are
    // intact (no append has reached them) for as long as the copy runs.
    void copyOut(uint64_t position, uint8_t* dst, size_t count) const;

    CameraRing(const CameraRing&) = delete;
    CameraRing& operator=(const CameraRing&) = delete;

private:
    // Bytes skipped before the next record so that it starts on a cache line.
    uint64_t padding() const;

    struct RingFree {
        void operator()(ringbuf* ring) const { ringbuf_free(&ring); }
    };

    std::unique_ptr<ringbuf, RingFree> m_ring;
    const uint64_t m_capacity;
    uint64_t m_end = 0;
};
