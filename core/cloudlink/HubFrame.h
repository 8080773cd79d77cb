#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The frame of the cloud link and of the viewers' data channels:
//   FF, mark, body length (4), body, check byte
// where the body, once deciphered by its mark, is the inner message
//   sequence (4), sender id (4), destination id (4), command, type, payload length (4), payload.
// Every number is big-endian. Nothing here keeps state or takes a lock.

inline constexpr size_t kFrameHeadBytes = 6;        // start byte, mark, body length
inline constexpr size_t kFrameOverheadBytes = 7;    // head and check byte
inline constexpr size_t kFrameInnerHeadBytes = 18;  // inner head before the payload

// The keys a frame is enciphered with. Only the one its mark needs is read.
struct FrameKeys {
    std::string aesKey;        // the session key: 16, 24 or 32 bytes
    std::string rsaPublicKey;  // the server's 1024-bit key, SubjectPublicKeyInfo PEM
};

// One frame's inner message.
struct HubFrame {
    uint32_t seq = 0;
    uint32_t srcId = 0;
    uint32_t dstId = 0;
    uint8_t cmd = 0;
    uint8_t type = 0;
    std::string payload;

    bool operator==(const HubFrame&) const = default;

    // The inner message: the 18-byte head (payload length = the payload's byte count) and
    // the payload.
    std::string innerMessage() const;
    // The same with `payload` in place of this frame's own.
    std::string innerMessage(std::string_view payload) const;

    // The whole frame ready for the wire, enciphered by encryptMode: 255 RSA under
    // keys.rsaPublicKey, 254 AES under keys.aesKey, any other value plain. Empty when
    // enciphering yields nothing (an AES key that is not 16, 24 or 32 bytes long, an RSA key
    // that cannot be read); nothing is sent for such a frame.
    std::string encode(int32_t encryptMode, const FrameKeys& keys) const;

    // The same frame written into `out`, which is overwritten and keeps its capacity (a
    // sender reusing one string pays no allocation); `out` must not be this frame's payload.
    // False, with `out` empty, where encode gives an empty frame.
    bool encode(int32_t encryptMode, const FrameKeys& keys, std::string& out) const;
    // The same with `payload` in place of this frame's own, which is not read: a sender that
    // holds the payload need not copy it into the frame first.
    bool encode(int32_t encryptMode, const FrameKeys& keys, std::string_view payload, std::string& out) const;

    // Sets the fields of the 18-byte inner head at `head` (all but the payload).
    void readInnerHead(const char* head);

    // Reads a received inner message. The payload is every byte after the head: the
    // payload length field is not trusted (an RSA body keeps its zero fill). Nullopt for 18
    // bytes or fewer, which carry no payload and are skipped.
    static std::optional<HubFrame> fromInnerMessage(std::string_view inner);
};

// The mark a writer's encryptMode selects: 255 and 254 stand, every other value is plain.
uint8_t frameMark(int32_t encryptMode);

// The inner message enciphered by a mark (see HubFrame::encode); empty on failure.
std::string encipherFrameBody(uint8_t mark, std::string inner, const FrameKeys& keys);

// A received body deciphered by its mark: AES under aesKey (whole 16-byte blocks; the
// PKCS#7 padding must be sound, so a body under a stale key is refused rather than handed
// on as random bytes), any mark but AES and RSA as it is. Empty when the body cannot be
// deciphered, and always for RSA, which only the server can read.
std::string decipherFrameBody(uint8_t mark, std::string_view body, const std::string& aesKey);

// The length of the PKCS#7 padding that ends `plain`: n in 1..16 when its last n bytes are
// all n, else 0. The message form always pads, so a tail without it means the body was not
// enciphered under the key it was deciphered with.
size_t pkcs7PadLength(std::string_view plain);

// Adds the outer head and the check byte to an enciphered body.
std::string wrapFrameBody(uint8_t mark, std::string_view body);

// The check byte of a frame whose bytes up to the end of the body are `frame`: 0xFF XOR
// every byte from the mark on. With the start byte 0xFF this makes the XOR of a whole frame 0.
uint8_t frameCheckByte(std::string_view frame);
// The XOR of `bytes`. A whole frame, start byte to check byte, folds to 0 when its check byte
// matches; a frame read piece by piece can be checked as the pieces arrive.
uint8_t foldFrameBytes(std::string_view bytes);
