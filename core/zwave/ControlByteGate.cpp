/*
 * Filters the bytes between the Z-Wave library and the stick, one at a time, under one mutex.
 * fromLibrary parses outgoing frames to open the answer window that stickByte checks before
 * passing a lone control byte. A frame handed on by fromStick raises a count, and
 * waitForLibrarysAnswer sleeps until fromLibrary has brought it back to zero. Both parsers keep
 * their place between calls, so a frame may arrive split over several buffers.
 */
#include "core/zwave/ControlByteGate.h"

namespace Pel {

namespace {
// Type, function and checksum.
constexpr size_t kShortestFrame = 3;
}  // namespace

void ControlByteGate::fromLibrary(const uint8_t* data, size_t length, Clock::time_point now) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        if (!m_libraryInFrame) {
            // The library's own ACK and NAK to the stick open nothing; they answer its frame.
            if ((byte == kAck || byte == kNak || byte == kCan) && m_framesToAnswer > 0) {
                // Once waitForLibrarysAnswer has given up, the count is zero: a late answer must
                // not take it below, or the wait's test for zero would fail.
                --m_framesToAnswer;
                m_answered.notify_all();
            }
            if (byte == kSof) {
                m_libraryInFrame = true;
                m_libraryLeft = -1;
            }
            continue;
        }
        // The length byte counts what follows it: for 01 03 00 07 FB it sets 3, and FB brings that
        // to 0.
        if (m_libraryLeft < 0) {
            m_libraryLeft = byte;
        } else {
            --m_libraryLeft;
        }
        if (m_libraryLeft == 0) {
            m_libraryInFrame = false;
            m_awaiting = true;
            m_awaitUntil = now + kAnswerWindow;
        }
    }
}

size_t ControlByteGate::fromStick(const uint8_t* data, size_t length, Clock::time_point now, bool caughtUp,
                                  std::vector<uint8_t>& out) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = 0; i < length; ++i) {
        const bool control = data[i] == kAck || data[i] == kNak || data[i] == kCan;
        // What passed before it is still unread when the byte would go.
        if (control && m_frame.empty() && !out.empty()) return i;
        const size_t before = out.size();
        const bool inFrame = !m_frame.empty();
        stickByte(data[i], now, caughtUp, out);
        if (inFrame && out.size() > before) {
            ++m_framesToAnswer;
            return i + 1;
        }
    }
    return length;
}

bool ControlByteGate::waitForLibrarysAnswer(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(m_lock);
    // Sleeping releases m_lock, which fromLibrary needs to count the answer.
    const bool answered = m_answered.wait_for(guard, wait, [this] { return m_framesToAnswer == 0; });
    // One not answered in time is not waited for again.
    m_framesToAnswer = 0;
    return answered;
}

void ControlByteGate::stickByte(uint8_t byte, Clock::time_point now, bool caughtUp, std::vector<uint8_t>& out) {
    // Time is checked only when a byte arrives, so a cut frame stays until the next byte, which is
    // then judged as outside a frame.
    if (!m_frame.empty() && now - m_lastStickByte > kFrameGap) {
        m_frame.clear();
        ++m_droppedFrames;
    }
    m_lastStickByte = now;
    if (!m_frame.empty()) {
        m_frame.push_back(byte);
        if (m_frame.size() == 2 && byte < kShortestFrame) {
            m_frame.clear();
            ++m_droppedFrames;
        } else if (m_frame.size() >= 2 && m_frame.size() == size_t{m_frame[1]} + 2) {
            // The length leaves out the SOF and itself: with length 3 the frame is whole at 5
            // bytes.
            out.insert(out.end(), m_frame.begin(), m_frame.end());
            m_frame.clear();
        }
        return;
    }
    switch (byte) {
        case kSof:
            m_frame.push_back(byte);
            return;
        case kAck:
        case kNak:
        case kCan:
            if (m_awaiting && caughtUp && now <= m_awaitUntil) {
                m_awaiting = false;
                out.push_back(byte);
            } else {
                // A refused control byte closes the window too, so later ones are dropped until
                // the library sends another whole frame.
                m_awaiting = false;
                ++m_droppedControl;
            }
            return;
        default:
            ++m_droppedBytes;
            return;
    }
}

uint64_t ControlByteGate::droppedControlBytes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_droppedControl;
}

uint64_t ControlByteGate::droppedBytes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_droppedBytes;
}

uint64_t ControlByteGate::droppedFrames() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_droppedFrames;
}

}  // namespace Pel
