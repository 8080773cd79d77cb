#pragma once

#include <chrono>
#include <condition_variable>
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
// The window is the gate's time; the library acts on a byte when it reads it. So a control byte
// passes only while the library has read all it was given (the pump tells): behind a backlog
// (a flood of the stick's bytes) the library may have given its frame up by the time it
// reads the byte.
//
// The stick's data frames pass whole and one at a time: the next only once the library has
// answered the last with its ACK or NAK (as the serial protocol has the stick wait), since the
// library empties its whole input after a frame with a bad checksum, and would then read on
// from inside a later frame, taking a byte there for a lone NAK. A frame cut short is dropped
// once the stick has been silent for kFrameGap.
// Frames shorter than type, function and checksum are dropped, as are other bytes outside a
// frame (the library would only answer each with a NAK: a flood of them is its backlog).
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
    // The stick's bytes: appends to `out` what the library may see; `caughtUp`: the library has
    // read every byte it was given before these. Stops after a whole frame, and before a lone
    // control byte once `out` holds bytes (the caller hands those on, waits for the library's
    // answer and calls again with the rest): the count of bytes taken.
    size_t fromStick(const uint8_t* data, size_t length, Clock::time_point now, bool caughtUp,
                     std::vector<uint8_t>& out);

    // After a frame was handed on: waits until the library answered it, at most `wait`. True
    // when it did (or no frame awaits an answer).
    bool waitForLibrarysAnswer(std::chrono::milliseconds wait);

    // Lone ACK, NAK or CAN bytes dropped so far.
    uint64_t droppedControlBytes() const;
    // Frames dropped so far (cut short, or too short to be one).
    uint64_t droppedFrames() const;
    // Other bytes outside a frame dropped so far.
    uint64_t droppedBytes() const;

private:
    void stickByte(uint8_t byte, Clock::time_point now, bool caughtUp, std::vector<uint8_t>& out);

    mutable std::mutex m_lock;
    std::condition_variable m_answered;
    int m_framesToAnswer = 0;  // the stick's frames handed on, not yet answered by the library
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
    uint64_t m_droppedBytes = 0;
};

}  // namespace Pel
