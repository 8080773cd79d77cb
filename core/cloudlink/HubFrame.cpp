#include "core/cloudlink/HubFrame.h"

#include <algorithm>
#include <cstring>

#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelText.h"
#include "core/security/AesCipher.h"
#include "core/security/RsaCipher.h"

namespace {

// A sound PKCS#7 tail: n in 1..16, the last n bytes all n. The message form always pads,
// so a tail without it means the body was not enciphered under this key.
bool stripPkcs7(std::string& plain) {
    if (plain.empty()) return false;
    auto n = static_cast<uint8_t>(plain.back());
    if (n == 0 || n > kAesBlockBytes || n > plain.size()) return false;
    bool sound = std::all_of(plain.end() - n, plain.end(), [n](char c) { return static_cast<uint8_t>(c) == n; });
    if (!sound) return false;
    plain.resize(plain.size() - n);
    return true;
}

}  // namespace

std::string HubFrame::innerMessage() const {
    std::string inner;
    inner.reserve(kFrameInnerHeadBytes + payload.size());
    inner += uint32ToNetworkString(seq);
    inner += uint32ToNetworkString(srcId);
    inner += uint32ToNetworkString(dstId);
    inner += static_cast<char>(cmd);
    inner += static_cast<char>(type);
    inner += uint32ToNetworkString(static_cast<uint32_t>(payload.size()));
    inner += payload;
    return inner;
}

std::string HubFrame::encode(int32_t encryptMode, const FrameKeys& keys) const {
    uint8_t mark = frameMark(encryptMode);
    std::string body = encipherFrameBody(mark, innerMessage(), keys);
    if (body.empty()) return {};
    return wrapFrameBody(mark, body);
}

std::optional<HubFrame> HubFrame::fromInnerMessage(std::string_view inner) {
    if (inner.size() <= kFrameInnerHeadBytes) return std::nullopt;
    HubFrame frame;
    frame.seq = KZBUtils::networkStringPointToUint32(inner, 0);
    frame.srcId = KZBUtils::networkStringPointToUint32(inner, 4);
    frame.dstId = KZBUtils::networkStringPointToUint32(inner, 8);
    frame.cmd = static_cast<uint8_t>(inner[12]);
    frame.type = static_cast<uint8_t>(inner[13]);
    frame.payload.assign(inner.substr(kFrameInnerHeadBytes));
    return frame;
}

uint8_t frameMark(int32_t encryptMode) {
    if (encryptMode == FRAME_ENCRYPT_RSA || encryptMode == FRAME_ENCRYPT_AES) return static_cast<uint8_t>(encryptMode);
    return FRAME_ENCRYPT_NONE;
}

std::string encipherFrameBody(uint8_t mark, std::string inner, const FrameKeys& keys) {
    switch (mark) {
        case FRAME_ENCRYPT_RSA: return EncodeRSAData(keys.rsaPublicKey, inner, kRsaBlockBytes);
        case FRAME_ENCRYPT_AES: return EncodeAES(keys.aesKey, inner, true);
        default: return inner;
    }
}

std::string decipherFrameBody(uint8_t mark, std::string_view body, const std::string& aesKey) {
    switch (mark) {
        case FRAME_ENCRYPT_RSA: return {};
        case FRAME_ENCRYPT_AES: {
            std::string plain = DecodeAES(aesKey, std::string(body), false);
            if (!stripPkcs7(plain)) return {};
            return plain;
        }
        default: return std::string(body);
    }
}

std::string wrapFrameBody(uint8_t mark, std::string_view body) {
    std::string frame;
    frame.reserve(kFrameOverheadBytes + body.size());
    frame += static_cast<char>(FRAME_CMD_SOF);
    frame += static_cast<char>(mark);
    frame += uint32ToNetworkString(static_cast<uint32_t>(body.size()));
    frame += body;
    frame += static_cast<char>(frameCheckByte(frame));
    return frame;
}

uint8_t frameCheckByte(std::string_view frame) {
    if (frame.size() <= 1) return FRAME_CMD_SOF;
    // Every frame the reader takes passes through here: fold eight bytes at a time.
    std::string_view covered = frame.substr(1);
    uint64_t folded = 0;
    size_t i = 0;
    for (; i + sizeof folded <= covered.size(); i += sizeof folded) {
        uint64_t word;
        std::memcpy(&word, covered.data() + i, sizeof word);
        folded ^= word;
    }
    uint8_t check = FRAME_CMD_SOF;
    for (; folded != 0; folded >>= 8) check ^= static_cast<uint8_t>(folded);
    for (; i < covered.size(); ++i) check ^= static_cast<uint8_t>(covered[i]);
    return check;
}
