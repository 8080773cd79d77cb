#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/foundation/RingBuffer.h"

// The in-memory buffer of the hub camera's encoded frames, and its reader slots: slot 0
// for the motion buffer, slot 1 for the remote reader. A process-wide singleton; every
// call is safe from any thread.
class CameraServer {
public:
    static constexpr int kMotionSlot = 0;
    static constexpr int kRemoteSlot = 1;

    // The buffer, made by the first call with `channel` and `capacity` bytes (every caller
    // passes 0 and 0x200000); later calls return it and ignore their arguments. Never null, never
    // destroyed before the process ends.
    static CameraServer* getInstance(int channel, int capacity);

    // Create the reader of the motion slot or of the remote slot when it is missing; return
    // the slot number.
    int motionBufferStart();
    int remoteServerConnect();

    bool hasReader(int slot);
    // The capacity in bytes; 0 when the buffer could not be allocated.
    uint64_t capacity();
    int channel() const { return m_channel; }

    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

private:
    CameraServer(int channel, int capacity);
    int openReader(int slot);

    struct RingFree {
        void operator()(ringbuf* ring) const { ringbuf_free(&ring); }
    };
    // Where a reader stands: bytes taken since the buffer began.
    struct Reader {
        uint64_t position = 0;
    };

    const int m_channel;
    std::mutex m_lock;  // guards the ring and the readers
    std::unique_ptr<ringbuf, RingFree> m_ring;
    std::array<std::unique_ptr<Reader>, 2> m_readers;
};
