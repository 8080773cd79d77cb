#include "core/cloudlink/FrameSplitter.h"

#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/KZBUtils.h"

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

FrameSplit FrameSplitter::feed(std::string_view chunk, const std::string& aesKey) {
    FrameSplit split;
    if (chunk.empty()) return split;

    // Work on the chunk in place unless a partial frame waits for it.
    bool inPending = !m_strPending.empty();
    std::string_view buffer = chunk;
    if (inPending) {
        m_strPending.append(chunk);
        buffer = m_strPending;
    }
    auto byteAt = [&buffer](size_t i) { return static_cast<uint8_t>(buffer[i]); };
    auto loseFraming = [&](FrameFault fault) {
        split.faults.push_back(fault);
        m_strPending.clear();
        return split;
    };

    size_t pos = 0;
    size_t awaited = 0;  // length of the frame the kept bytes begin, once known
    while (true) {
        if (pos < buffer.size() && byteAt(pos) == FRAME_SIGN_HEART_BEAT) {
            ++pos;
            ++split.heartBeats;
            continue;
        }
        if (pos < buffer.size() && byteAt(pos) != FRAME_CMD_SOF) return loseFraming(FrameFault::BadStart);
        if (buffer.size() - pos < kFrameOverheadBytes) break;

        uint32_t bodyLength = KZBUtils::networkStringPointToUint32(buffer, pos + 2);
        if (bodyLength > m_uMaxBody) return loseFraming(FrameFault::BodyTooLong);
        size_t frameLength = bodyLength + kFrameOverheadBytes;
        if (buffer.size() - pos < frameLength) {
            awaited = frameLength;
            break;
        }

        std::string_view frame = buffer.substr(pos, frameLength);
        if (frameCheckByte(frame.substr(0, frameLength - 1)) != static_cast<uint8_t>(frame.back()))
            return loseFraming(FrameFault::BadCheckByte);
        auto mark = static_cast<uint8_t>(frame[1]);
        if (mark == FRAME_ENCRYPT_RSA) return loseFraming(FrameFault::RsaRefused);

        std::string inner = decipherFrameBody(mark, frame.substr(kFrameHeadBytes, bodyLength), aesKey);
        if (mark == FRAME_ENCRYPT_AES && inner.empty()) {
            split.faults.push_back(FrameFault::Undecipherable);
        } else if (auto decoded = HubFrame::fromInnerMessage(inner)) {
            split.frames.push_back(std::move(*decoded));
        } else {
            split.faults.push_back(FrameFault::TooShort);
        }
        pos += frameLength;
    }

    if (inPending) {
        m_strPending.erase(0, pos);
    } else {
        m_strPending.assign(buffer.substr(pos));
    }
    // The length passed the limit, so room for the whole frame is bounded.
    m_strPending.reserve(awaited);
    return split;
}
