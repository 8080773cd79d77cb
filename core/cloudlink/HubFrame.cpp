/*
 * Turns a frame's fields and payload into the bytes that go on the wire, and reads them back. For
 * sending, the encrypt mode is first reduced to a mark, which selects the cipher and is itself
 * written into the frame. RSA frames pass through encipherFrameBody and wrapFrameBody, while plain
 * and AES frames are laid out in one buffer and enciphered in place, with the same outer layout.
 * For reading, a body goes through decipherFrameBody and the result through fromInnerMessage or
 * readInnerHead. Both directions share the XOR fold, whose variant is picked once per process.
 */
#include "core/cloudlink/HubFrame.h"

#include <cstring>

#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/PelText.h"
#include "core/security/AesCipher.h"
#include "core/security/RsaCipher.h"

namespace {

// The XOR of `size` bytes folded into one. Every frame the reader takes passes through here:
// 32-byte words fold into four lanes, so the XORs need not wait on one another, then the
// lanes into one, then what is left.
inline __attribute__((always_inline)) uint8_t xorOfBytes(const char* bytes, size_t size) {
    using Word = uint64_t __attribute__((vector_size(32)));
    Word a = {}, b = {}, c = {}, d = {}, w0, w1, w2, w3;
    size_t i = 0;
    for (; i + 4 * sizeof(Word) <= size; i += 4 * sizeof(Word)) {
        // Loading by memcpy puts no alignment demand on `bytes`, which matters because
        // frameCheckByte starts one byte into its buffer.
        std::memcpy(&w0, bytes + i, sizeof(Word));
        std::memcpy(&w1, bytes + i + sizeof(Word), sizeof(Word));
        std::memcpy(&w2, bytes + i + 2 * sizeof(Word), sizeof(Word));
        std::memcpy(&w3, bytes + i + 3 * sizeof(Word), sizeof(Word));
        a ^= w0;
        b ^= w1;
        c ^= w2;
        d ^= w3;
    }
    // At most three whole words are left, so one lane will do. For 200 bytes the first loop takes
    // 128, this one 64 and the 8-byte loop the last 8.
    for (; i + sizeof(Word) <= size; i += sizeof(Word)) {
        std::memcpy(&w0, bytes + i, sizeof(Word));
        a ^= w0;
    }
    a ^= b ^ c ^ d;
    uint64_t folded = a[0] ^ a[1] ^ a[2] ^ a[3];
    for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
        uint64_t tail;
        std::memcpy(&tail, bytes + i, sizeof tail);
        folded ^= tail;
    }
    // Folding the halves together keeps the XOR of the eight bytes in the lowest one: 0x1234 ends
    // as 0x1226, whose low byte 0x26 is 0x12 ^ 0x34.
    folded ^= folded >> 32;
    folded ^= folded >> 16;
    folded ^= folded >> 8;
    auto check = static_cast<uint8_t>(folded);
    for (; i < size; ++i) check ^= static_cast<uint8_t>(bytes[i]);
    return check;
}

// The same built for AVX2, whose 32-byte words halve the loads, and for any x86-64. Chosen
// once at the first call rather than by the loader, which sanitizers do not run under.
__attribute__((target("avx2"))) uint8_t xorOfBytesAvx2(const char* bytes, size_t size) {
    return xorOfBytes(bytes, size);
}
uint8_t xorOfBytesAnyCpu(const char* bytes, size_t size) { return xorOfBytes(bytes, size); }

}  // namespace

uint8_t foldFrameBytes(std::string_view bytes) {
    static const auto fold = [] {
        // Needed if the first call comes from a static initialiser that runs before the runtime
        // has filled in its CPU data; repeating it does no harm.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? xorOfBytesAvx2 : xorOfBytesAnyCpu;
    }();
    return fold(bytes.data(), bytes.size());
}

uint8_t frameCheckByte(std::string_view frame) {
    // With nothing after the start byte there is nothing to fold, and substr(1) of an empty view
    // would throw.
    if (frame.size() <= 1) return FRAME_CMD_SOF;
    // For the bytes FF 02 03 the fold gives 02 ^ 03 = 01 and the check byte is FE.
    return FRAME_CMD_SOF ^ foldFrameBytes(frame.substr(1));
}

std::string HubFrame::innerMessage() const { return innerMessage(payload); }

// The layout here is written a second time by encode for plain and AES frames and read by
// readInnerHead, so a change to a field's order or width has to be made in all three.
std::string HubFrame::innerMessage(std::string_view payload) const {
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
    std::string out;
    encode(encryptMode, keys, out);
    return out;
}

namespace {

void appendNetworkWord(std::string& out, uint32_t value) {
    const char word[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                          static_cast<char>(value)};
    out.append(word, sizeof word);
}

}  // namespace

bool HubFrame::encode(int32_t encryptMode, const FrameKeys& keys, std::string& out) const {
    return encode(encryptMode, keys, payload, out);
}

bool HubFrame::encode(int32_t encryptMode, const FrameKeys& keys, std::string_view payload, std::string& out) const {
    uint8_t mark = frameMark(encryptMode);
    if (mark == FRAME_ENCRYPT_RSA) {
        // The outer head carries the length of the enciphered body, so the RSA body must exist
        // before the frame can be wrapped.
        std::string body = encipherFrameBody(mark, innerMessage(payload), keys);
        out = body.empty() ? std::string() : wrapFrameBody(mark, body);
        return !out.empty();
    }
    // Plain and AES frames are written in one buffer: the head, the inner message, the pad,
    // then the body enciphered where it lies.
    size_t inner = kFrameInnerHeadBytes + payload.size();
    // PKCS#7 adds a whole block when the message already fills its last one: 20 inner bytes become
    // 32, and 32 become 48.
    size_t body = mark == FRAME_ENCRYPT_AES ? (inner / kAesBlockBytes + 1) * kAesBlockBytes : inner;
    out.clear();
    out.reserve(kFrameOverheadBytes + body);
    out += static_cast<char>(FRAME_CMD_SOF);
    out += static_cast<char>(mark);
    // This length counts the pad; the payload length written below does not.
    appendNetworkWord(out, static_cast<uint32_t>(body));
    appendNetworkWord(out, seq);
    appendNetworkWord(out, srcId);
    appendNetworkWord(out, dstId);
    out += static_cast<char>(cmd);
    out += static_cast<char>(type);
    appendNetworkWord(out, static_cast<uint32_t>(payload.size()));
    out += payload;
    if (mark == FRAME_ENCRYPT_AES) {
        // The pad's length and the value of its bytes are the same number: 20 inner bytes in a
        // 32-byte body get twelve bytes of 0x0C.
        out.append(body - inner, static_cast<char>(body - inner));
        // Taken after the pad is appended, since an append may move the buffer. The six head bytes
        // are stepped over and stay readable.
        auto* bytes = reinterpret_cast<unsigned char*>(out.data()) + kFrameHeadBytes;
        static constexpr unsigned char kZeroIv[kAesBlockBytes] = {};
        if (!encipherCbcBlocks(keys.aesKey, kZeroIv, bytes, body)) {
            // By now `out` holds the head and the message, so it is emptied rather than left for a
            // caller to send.
            out.clear();
            return false;
        }
    }
    // Comes last because it covers the body as it travels, after enciphering, so a reader can
    // check a frame before it has the key.
    out += static_cast<char>(frameCheckByte(out));
    return true;
}

std::optional<HubFrame> HubFrame::fromInnerMessage(std::string_view inner) {
    if (inner.size() <= kFrameInnerHeadBytes) return std::nullopt;
    HubFrame frame;
    frame.readInnerHead(inner.data());
    frame.payload.assign(inner.substr(kFrameInnerHeadBytes));
    return frame;
}

// Reads bytes 0 to 13 of `head` without a length check, so the caller must have made sure they are
// there. The payload length at byte 14 is left alone.
void HubFrame::readInnerHead(const char* head) {
    // Every frame read comes through here: the fields are all there, so read them unchecked.
    auto word = [head](size_t at) {
        // Read as unsigned: a signed char of 0x80 or more would sign-extend and spoil the higher
        // bits of the word.
        const auto* b = reinterpret_cast<const unsigned char*>(head + at);
        return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
    };
    seq = word(0);
    srcId = word(4);
    dstId = word(8);
    cmd = static_cast<uint8_t>(head[12]);
    type = static_cast<uint8_t>(head[13]);
}

uint8_t frameMark(int32_t encryptMode) {
    // Compared at full width before narrowing, so a mode of 510 is plain and is not cut down to
    // 254.
    if (encryptMode == FRAME_ENCRYPT_RSA || encryptMode == FRAME_ENCRYPT_AES) return static_cast<uint8_t>(encryptMode);
    return FRAME_ENCRYPT_NONE;
}

std::string encipherFrameBody(uint8_t mark, std::string inner, const FrameKeys& keys) {
    switch (mark) {
        case FRAME_ENCRYPT_RSA: return EncodeRSAData(keys.rsaPublicKey, inner, kRsaBlockBytes);
        case FRAME_ENCRYPT_AES:
            // Empty can stand for failure because an inner message has at least its 18 head bytes.
            if (!EncodeAES(keys.aesKey, inner, true, inner)) return {};
            return inner;
        default: return inner;
    }
}

std::string decipherFrameBody(uint8_t mark, std::string_view body, const std::string& aesKey) {
    switch (mark) {
        case FRAME_ENCRYPT_RSA: return {};
        case FRAME_ENCRYPT_AES: {
            std::string plain;
            DecodeAES(aesKey, body, false, plain);
            // An empty `plain` and an unsound pad both give 0 here, so either one ends as an empty
            // body.
            size_t pad = pkcs7PadLength(plain);
            if (pad == 0) return {};
            plain.resize(plain.size() - pad);
            return plain;
        }
        default: return std::string(body);
    }
}

size_t pkcs7PadLength(std::string_view plain) {
    if (plain.empty()) return 0;
    auto n = static_cast<uint8_t>(plain.back());
    // The last byte claims the pad's length. Holding it to 1..16 and to the size of `plain` keeps
    // the subtractions below, and the caller's resize, from wrapping.
    if (n == 0 || n > kAesBlockBytes || n > plain.size()) return 0;
    // Every AES frame read comes through here: the last block is checked at once, each of its
    // bytes from the pad's first on against n.
    uint8_t differ = 0;
    if (plain.size() >= kAesBlockBytes) {
        using Bytes = uint8_t __attribute__((vector_size(kAesBlockBytes)));
        constexpr Bytes kIndex = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        Bytes last;
        std::memcpy(&last, plain.data() + plain.size() - kAesBlockBytes, sizeof last);
        // A lane becomes all ones where its index lies inside the pad: for n = 3 these are lanes
        // 13, 14 and 15, and differences in the other lanes are masked away.
        Bytes inPad = reinterpret_cast<Bytes>(kIndex >= static_cast<uint8_t>(kAesBlockBytes - n));
        Bytes wrong = (last ^ n) & inPad;
        uint64_t halves[2];
        std::memcpy(halves, &wrong, sizeof halves);
        return (halves[0] | halves[1]) == 0 ? n : 0;
    }
    // Reached for fewer than 16 bytes, where loading a whole block would start before the buffer.
    for (size_t i = plain.size() - n; i < plain.size(); ++i) differ |= static_cast<uint8_t>(plain[i] ^ n);
    return differ == 0 ? n : 0;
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
