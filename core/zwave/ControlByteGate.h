#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Pel {

// Which of the stick's bytes reach the Z-Wave library. The library acts on a lone ACK, NAK or
// CAN as the answer to the frame it sent last, and OpenZWave 1.6 dereferences that frame on a
// NAK without looking whether there is one: a late NAK (after the library timed its frame out)
// or a stray one ends the process. So a lone control byte passes only while a frame of the
// library awaits its answer, and only the first one; the others are dropped and counted.
//
// The stick's data frames pass whole (a frame cut short is dropped once the stick has been
// silent for kFrameGap), so the library never waits inside a frame the gate has given up.
// Frames shorter than type, function and checksum are dropped; other bytes outside a frame
// pass (the library answers them with a NAK of its own).
//
// Thread-safe: the pump's write thread calls fromLibrary, its read thread fromStick.
class ControlByteGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint8_t kSof = 0x01, kAck = 0x06, kNak = 0x15, kCan = 0x18;
    // Well inside the library's own wait for an answer (one second, one try): a byte passed
    // within it finds the library's frame still there.
    static constexpr std::chrono::milliseconds kAnswerWindow{500};
    static constexpr std::chrono::milliseconds kFrameGap{500};

    // The library's bytes, before they go to the stick: a whole data frame opens the answer
    // window.
    void fromLibrary(const uint8_t* data, size_t length, Clock::time_point now);
    // The stick's bytes: appends to `out` what the library may see.
    void fromStick(const uint8_t* data, size_t length, Clock::time_point now, std::vector<uint8_t>& out);

    // Lone ACK, NAK or CAN bytes dropped so far.
    uint64_t droppedControlBytes() const;
    // Frames dropped so far (cut short, or too short to be one).
    uint64_t droppedFrames() const;

private:
    void stickByte(uint8_t byte, Clock::time_point now, std::vector<uint8_t>& out);

    mutable std::mutex m_lock;
    // The library's side: bytes still to come of its frame; -1 waiting for the length byte.
    int m_libraryLeft = 0;
    bool m_libraryInFrame = false;
    bool m_awaiting = false;
    Clock::time_point m_awaitUntil{};
    // The stick's side: the frame being gathered (empty outside one).
    std::vector<uint8_t> m_frame;
    Clock::time_point m_lastStickByte{};
    uint64_t m_droppedControl = 0;
    uint64_t m_droppedFrames = 0;
};

}  // namespace Pel
