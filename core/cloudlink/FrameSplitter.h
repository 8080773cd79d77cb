#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloudlink/HubFrame.h"

// Why a frame did not come out of the splitter.
enum class FrameFault : uint8_t {
    // Loss of framing: everything received so far is dropped, and reading starts again
    // with the next chunk, which must begin with 0xFF or 0xFE.
    BadStart,      // a byte other than 0xFF or 0xFE where a frame must start
    BodyTooLong,   // a body length above the splitter's limit
    BadCheckByte,  // the check byte does not match
    RsaRefused,    // mark 0xFF: only the server reads RSA
    // The frame is skipped and reading goes on with the next one.
    Undecipherable,  // an AES body that does not decipher under the key (wrong key, bad padding)
    TooShort,        // an inner message of 18 bytes or fewer
};

// True for the faults that drop what has been received.
bool isLossOfFraming(FrameFault fault);
// The enumerator's name, for log lines.
const char* frameFaultName(FrameFault fault);

// What one chunk gave: whole frames in arrival order, and the faults met on the way.
struct FrameSplit {
    std::vector<HubFrame> frames;
    std::vector<FrameFault> faults;
    size_t heartBeats = 0;  // lone 0xFE bytes skipped

    // Payload strings of earlier reads kept for the next (see FrameSplitter::feed into a split).
    std::vector<std::string> spare;
};

// Reassembles frames from the bytes of one stream as they arrive, cut anywhere. It holds
// at most the beginning of one frame between chunks (up to the limit plus 6 bytes); a
// length is checked against the limit before anything is kept for it. One splitter
// belongs to one stream and one thread at a time.
class FrameSplitter {
public:
    // The cloud link's largest accepted body; the data channels choose their own.
    static constexpr uint32_t kMaxFrameBody = 1024 * 1024;

    explicit FrameSplitter(uint32_t maxBody = kMaxFrameBody) : m_uMaxBody(maxBody) {}

    // Takes the next chunk of the stream. AES bodies are deciphered under aesKey (the key
    // current when the chunk arrived). An empty chunk does nothing.
    FrameSplit feed(std::string_view chunk, const std::string& aesKey);

    // The same into `split`, which is overwritten: its lists keep their room, and the payloads
    // of the frames it held (those not moved out) are reused for the new ones, so a reader that
    // is done with one read's frames before the next pays no allocation per frame.
    void feed(std::string_view chunk, const std::string& aesKey, FrameSplit& split);

    // Forgets a partial frame, as when the connection is replaced by a new one.
    void reset() {
        std::string().swap(m_strPending);
        m_uLongFrame = 0;
    }

    // Bytes held of a frame not yet complete.
    size_t pending() const { return (m_uLongFrame ? m_longHead.size() : 0) + m_strPending.size(); }
    // Memory kept for them and to decipher in: at most kMaxFrameBody and a head between frames
    // and 64 KiB, as room made for a longer frame is given back once that frame is read.
    size_t held() const { return m_strPending.capacity() + m_strPlain.capacity(); }
    uint32_t maxBody() const { return m_uMaxBody; }

private:
    // Moves bytes from the front of `chunk` into the kept frame until it holds `target`
    // bytes or the chunk ends; returns how many it took.
    size_t topUp(std::string_view chunk, size_t target);
    // True when a frame of `frameLength` whose kept bytes begin with `start` is read apart as a
    // long plain frame (see m_uLongFrame).
    static bool isLongPlain(size_t frameLength, std::string_view start);
    // Moves the kept frame's head into m_longHead and makes room for the rest of its
    // `frameLength` bytes; the kept bytes must be exactly the head.
    void setAsideHead(size_t frameLength);
    // Moves bytes from the front of `chunk` into the long frame kept apart until it is whole or
    // the chunk ends; returns how many it took.
    size_t topUpLong(std::string_view chunk);
    // Reads the long plain frame kept apart, handing its bytes over as the payload; false, with
    // nothing changed, when its check byte does not match.
    bool takeLongPlainFrame(FrameSplit& split);

    uint32_t m_uMaxBody;
    // Empty or the beginning of one frame (first byte 0xFF); for a long plain frame, the bytes
    // after its head.
    std::string m_strPending;
    // A plain frame longer than 64 KiB (a data channel may carry one of 32 MiB) is kept in two
    // pieces, its outer and inner heads here and the rest in m_strPending, which becomes
    // its payload whole: the long body is neither copied nor moved down once it is in.
    std::array<char, kFrameHeadBytes + kFrameInnerHeadBytes> m_longHead{};
    size_t m_uLongFrame = 0;  // that frame's whole length while one is kept apart, else 0
    uint8_t m_uLongFold = 0;  // the XOR of its bytes so far: 0 once whole when sound
    std::string m_strPlain;    // the last AES body deciphered, kept for its room
};
