#include "core/cloudlink/FrameSplitter.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/TouchedOnce.h"
#include "core/security/AesCipher.h"

bool isLossOfFraming(FrameFault fault) {
    return fault != FrameFault::Undecipherable && fault != FrameFault::TooShort;
}

const char* frameFaultName(FrameFault fault) {
    switch (fault) {
        case FrameFault::BadStart: return "BadStart";
        case FrameFault::BodyTooLong: return "BodyTooLong";
        case FrameFault::BadCheckByte: return "BadCheckByte";
        case FrameFault::RsaRefused: return "RsaRefused";
        case FrameFault::Undecipherable: return "Undecipherable";
        case FrameFault::TooShort: return "TooShort";
    }
    return "?";
}

namespace {

constexpr unsigned char kZeroIv[kAesBlockBytes] = {};

// Payloads kept between reads: enough for a read of small frames, none of a long frame's size;
// the same limit for the room kept to decipher in.
constexpr size_t kKeptPayloads = 64;
constexpr size_t kKeptPayloadBytes = 64 * 1024;

// Reads a body by its mark into `frame`; `plain` is the reader's buffer for deciphered
// bodies. An AES body's padding is checked where it lies. Whole blocks only: a part block
// after the last is ignored, as the peers expect. The fault that skips the frame, or nothing.
std::optional<FrameFault> readBody(uint8_t mark, std::string_view body, const std::string& aesKey, std::string& plain,
                                   HubFrame& frame) {
    if (mark != FRAME_ENCRYPT_AES) {
        if (body.size() <= kFrameInnerHeadBytes) return FrameFault::TooShort;
        frame.readInnerHead(body.data());
        frame.payload.assign(body.substr(kFrameInnerHeadBytes));
        return std::nullopt;
    }

    size_t length = body.size() / kAesBlockBytes * kAesBlockBytes;
    if (length == 0) return FrameFault::Undecipherable;
    // The whole body in one decipher call into the kept buffer, which stays in the cache, and
    // the payload copied out of it: a call of its own for the head's blocks, or moving the
    // payload down over the head, costs more than the copy.
    if (plain.size() < length) plain.resize(length);
    auto* bytes = reinterpret_cast<unsigned char*>(plain.data());
    if (!decipherCbcBlocks(aesKey, kZeroIv, reinterpret_cast<const unsigned char*>(body.data()), bytes, length))
        return FrameFault::Undecipherable;
    size_t pad = pkcs7PadLength(std::string_view(plain.data(), length));
    if (pad == 0) return FrameFault::Undecipherable;
    if (length - pad <= kFrameInnerHeadBytes) return FrameFault::TooShort;
    frame.readInnerHead(plain.data());
    frame.payload.assign(plain.data() + kFrameInnerHeadBytes, length - pad - kFrameInnerHeadBytes);
    return std::nullopt;
}

// Reads one whole frame into `split`: the frame, or the fault that skips it. The fault when
// it loses framing, else nothing.
std::optional<FrameFault> readFrame(std::string_view frame, const std::string& aesKey, std::string& plain,
                                    FrameSplit& split) {
    auto mark = static_cast<uint8_t>(frame[1]);
    auto checkByteMatches = [frame] {
        return frameCheckByte(frame.substr(0, frame.size() - 1)) == static_cast<uint8_t>(frame.back());
    };
    if (mark == FRAME_ENCRYPT_RSA) return checkByteMatches() ? FrameFault::RsaRefused : FrameFault::BadCheckByte;
    HubFrame read;
    if (!split.spare.empty()) {
        read.payload = std::move(split.spare.back());
        split.spare.pop_back();
    }
    // The body is read before the check byte is taken, and kept only when it matches: reading
    // brings the frame into the cache, where the check byte then finds it.
    auto skipped = readBody(mark, frame.substr(kFrameHeadBytes, frame.size() - kFrameOverheadBytes), aesKey, plain, read);
    // The room of a long body is not kept for the short ones after it.
    if (plain.capacity() > kKeptPayloadBytes) std::string().swap(plain);
    if (!checkByteMatches()) return FrameFault::BadCheckByte;
    if (skipped)
        split.faults.push_back(*skipped);
    else
        split.frames.push_back(std::move(read));
    return std::nullopt;
}


// Empties `split` for the next read, keeping its payload strings.
void recycle(FrameSplit& split) {
    for (HubFrame& frame : split.frames) {
        if (split.spare.size() == kKeptPayloads) break;
        // A string that never left its small in-object buffer has nothing worth keeping.
        if (frame.payload.capacity() > std::string().capacity() && frame.payload.capacity() <= kKeptPayloadBytes)
            split.spare.push_back(std::move(frame.payload));
    }
    split.frames.clear();
    split.faults.clear();
    split.heartBeats = 0;
}

}  // namespace

size_t FrameSplitter::topUp(std::string_view chunk, size_t target) {
    size_t taken = std::min(chunk.size(), target > m_strPending.size() ? target - m_strPending.size() : 0);
    m_strPending.append(chunk.substr(0, taken));
    return taken;
}

bool FrameSplitter::isLongPlain(size_t frameLength, std::string_view start) {
    // Longer than a payload the split keeps: its room would not be reused, so it may as well
    // become the payload.
    if (frameLength <= kKeptPayloadBytes || start.size() < 2) return false;
    const auto mark = static_cast<uint8_t>(start[1]);
    return mark != FRAME_ENCRYPT_AES && mark != FRAME_ENCRYPT_RSA;
}

void FrameSplitter::setAsideHead(size_t frameLength) {
    std::memcpy(m_longHead.data(), m_strPending.data(), m_longHead.size());
    m_uLongFrame = frameLength;
    m_uLongFold = foldFrameBytes(std::string_view(m_longHead.data(), m_longHead.size()));
    std::string().swap(m_strPending);
    reserveTouchedOnce(m_strPending, frameLength - m_longHead.size());
}

size_t FrameSplitter::topUpLong(std::string_view chunk) {
    const size_t taken = topUp(chunk, m_uLongFrame - m_longHead.size());
    // Folded while the bytes are still in the cache, not in a pass over the whole frame at its end.
    m_uLongFold ^= foldFrameBytes(chunk.substr(0, taken));
    return taken;
}

bool FrameSplitter::takeLongPlainFrame(FrameSplit& split) {
    if (m_uLongFold != 0) return false;
    HubFrame read;
    read.readInnerHead(m_longHead.data() + kFrameHeadBytes);
    read.payload = std::move(m_strPending);
    read.payload.pop_back();
    split.frames.push_back(std::move(read));
    return true;
}

FrameSplit FrameSplitter::feed(std::string_view chunk, const std::string& aesKey) {
    FrameSplit split;
    feed(chunk, aesKey, split);
    return split;
}

void FrameSplitter::feed(std::string_view chunk, const std::string& aesKey, FrameSplit& split) {
    recycle(split);
    if (chunk.empty()) return;
    // Room for the frames an 8 KB read of 1.4 KB media frames holds, so the list does not grow
    // frame by frame; capped, as a long chunk may be one long frame.
    split.frames.reserve(std::min<size_t>(chunk.size() / 1024 + 1, 16));
    auto loseFraming = [&](FrameFault fault) {
        split.faults.push_back(fault);
        reset();
    };

    size_t pos = 0;
    if (pending() > 0) {
        // The frame begun in an earlier chunk takes only its own bytes from this one; the
        // rest of the chunk is read where it lies.
        size_t frameLength = m_uLongFrame;
        if (frameLength == 0) {
            pos = topUp(chunk, kFrameOverheadBytes);
            if (m_strPending.size() < kFrameOverheadBytes) return;
            uint32_t bodyLength = KZBUtils::networkStringPointToUint32(m_strPending, 2);
            if (bodyLength > m_uMaxBody) return loseFraming(FrameFault::BodyTooLong);
            frameLength = bodyLength + kFrameOverheadBytes;
            if (isLongPlain(frameLength, m_strPending)) {
                pos += topUp(chunk.substr(pos), m_longHead.size());
                if (m_strPending.size() < m_longHead.size()) return;
                setAsideHead(frameLength);
            }
        }
        if (m_uLongFrame) {
            pos += topUpLong(chunk.substr(pos));
            if (m_strPending.size() < frameLength - m_longHead.size()) return;
            if (!takeLongPlainFrame(split)) return loseFraming(FrameFault::BadCheckByte);
            m_uLongFrame = 0;
        } else {
            pos += topUp(chunk.substr(pos), frameLength);
            if (m_strPending.size() < frameLength) {
                m_strPending.reserve(frameLength);
                return;
            }
            if (auto fault = readFrame(m_strPending, aesKey, m_strPlain, split)) return loseFraming(*fault);
        }
        m_strPending.clear();
        // A stream may carry one long frame now and then (a data channel's limit is 32 MiB):
        // its room is not kept for the short ones after it.
        if (m_strPending.capacity() > kMaxFrameBody) std::string().swap(m_strPending);
    }

    auto byteAt = [&chunk](size_t i) { return static_cast<uint8_t>(chunk[i]); };
    size_t awaited = 0;  // length of the frame the kept bytes begin, once known
    while (true) {
        if (pos < chunk.size() && byteAt(pos) == FRAME_SIGN_HEART_BEAT) {
            ++pos;
            ++split.heartBeats;
            continue;
        }
        if (pos < chunk.size() && byteAt(pos) != FRAME_CMD_SOF) return loseFraming(FrameFault::BadStart);
        if (chunk.size() - pos < kFrameOverheadBytes) break;

        uint32_t bodyLength = KZBUtils::networkStringPointToUint32(chunk, pos + 2);
        if (bodyLength > m_uMaxBody) return loseFraming(FrameFault::BodyTooLong);
        size_t frameLength = bodyLength + kFrameOverheadBytes;
        if (chunk.size() - pos < frameLength) {
            awaited = frameLength;
            break;
        }
        if (auto fault = readFrame(chunk.substr(pos, frameLength), aesKey, m_strPlain, split)) return loseFraming(*fault);
        pos += frameLength;
    }

    // The length passed the limit, so room for the whole frame is bounded.
    const std::string_view rest = chunk.substr(pos);
    const bool longPlain = isLongPlain(awaited, rest);
    if (longPlain && rest.size() >= m_longHead.size()) {
        m_strPending.assign(rest.substr(0, m_longHead.size()));
        setAsideHead(awaited);
        topUpLong(rest.substr(m_longHead.size()));
        return;
    }
    // A long plain frame gets its room once its heads are in (setAsideHead).
    if (!longPlain) m_strPending.reserve(awaited);
    m_strPending.assign(rest);
}
