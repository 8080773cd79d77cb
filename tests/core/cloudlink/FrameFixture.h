#pragma once

// A small language for frames on the wire: build one, damage it, mend its check byte.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/HubFrame.h"

namespace frametest {

// A 16-byte session key and a different one of the same length.
inline const std::string kSessionKey = "0123456789abcdef";
inline const std::string kStaleKey = "fedcba9876543210";

inline std::string bytes(std::initializer_list<uint8_t> list) { return std::string(list.begin(), list.end()); }

// One frame's bytes, to be damaged before it is fed.
class WireFrame {
public:
    explicit WireFrame(std::string bytes) : m_bytes(std::move(bytes)) {}

    WireFrame& SetByte(size_t offset, uint8_t value) {
        m_bytes.at(offset) = static_cast<char>(value);
        return *this;
    }
    // Writes a big-endian 32-bit field.
    WireFrame& SetWord(size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) SetByte(offset + i, static_cast<uint8_t>(value >> (24 - 8 * i)));
        return *this;
    }
    WireFrame& FixChecksum() {
        m_bytes.back() = static_cast<char>(frameCheckByte(std::string_view(m_bytes).substr(0, m_bytes.size() - 1)));
        return *this;
    }

    const std::string& str() const { return m_bytes; }
    operator const std::string&() const { return m_bytes; }

private:
    std::string m_bytes;
};

// The frame the hub would write: sequence 7 from 1234 to the server unless told otherwise.
inline HubFrame Message(uint8_t cmd, std::string payload, uint32_t seq = 7) {
    HubFrame frame;
    frame.seq = seq;
    frame.srcId = 1234;
    frame.dstId = FRAME_DEST_SERVER;
    frame.cmd = cmd;
    frame.type = FRAME_CMD_REQ;
    frame.payload = std::move(payload);
    return frame;
}

inline WireFrame Encode(uint8_t cmd, std::string payload, int32_t mode = FRAME_ENCRYPT_NONE) {
    return WireFrame(Message(cmd, std::move(payload)).encode(mode, FrameKeys{kSessionKey, {}}));
}

// A frame around a body given as it is, whatever it deciphers to.
inline WireFrame Wrap(uint8_t mark, const std::string& body) { return WireFrame(wrapFrameBody(mark, body)); }

// A frame of `mark` whose inner message is exactly n bytes: a head cut short, or one
// followed by n - 18 bytes 'x' that its payload length field does not count.
inline WireFrame InnerOf(size_t n, uint8_t mark = FRAME_ENCRYPT_NONE) {
    std::string inner = Message(FRAME_CMD_HEART_BEAT, "").innerMessage();
    inner.resize(n, 'x');
    return Wrap(mark, encipherFrameBody(mark, inner, FrameKeys{kSessionKey, {}}));
}

}  // namespace frametest
