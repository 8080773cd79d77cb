#include "core/stream/VideoGroupCipher.h"

#include <utility>

#include "core/security/AesCipher.h"

VideoGroupCipher::VideoGroupCipher(KeySource key, Output output, size_t runRoom)
    : m_key(std::move(key)), m_output(std::move(output)), m_room(runRoom), m_pending(runRoom, '\0') {}

void VideoGroupCipher::restart(size_t more) {
    m_pending.resize(m_room);
    m_pending.reserve(m_room + more);
}

void VideoGroupCipher::resetIV() {
    if (m_pending.size() > m_room) {
        std::string run(m_pending, 0, m_room);
        run += EncodeCBCAES(m_key(), m_pending.substr(m_room), m_iv.data());
        // Every output refuses an empty run; a refused key has nothing to deliver.
        if (run.size() > m_room) m_output(run);
        restart(0);
    }
    m_iv.fill(0);
    m_enciphered = 0;
}

bool VideoGroupCipher::pushVideoPackData(const std::string& plain) {
    m_pending += plain;
    return releaseWholeBlocks();
}

bool VideoGroupCipher::pushPacket(const t_VideoPacket& packet) {
    // One allocation at most: an output may have taken the last string away.
    m_pending.reserve(m_pending.size() + kVideoPacketHeadBytes + packet.size);
    appendVideoPacketRecord(m_pending, packet);
    return releaseWholeBlocks();
}

bool VideoGroupCipher::releaseWholeBlocks() {
    const size_t whole = (m_pending.size() - m_room) / kAesBlockBytes * kAesBlockBytes;
    if (whole == 0) return true;
    // The whole blocks are enciphered where they lie and handed out from there.
    const std::string tail(m_pending, m_room + whole);
    m_pending.resize(m_room + whole);
    const std::array<unsigned char, 16> before = m_iv;
    const std::string key = m_key();
    auto* blocks = reinterpret_cast<unsigned char*>(m_pending.data() + m_room);
    if (!EncodeCBCAESInPlace(key, blocks, whole, m_iv.data())) {
        m_pending += tail;
        return false;
    }
    if (m_output(m_pending)) {
        m_enciphered += whole;
        if (m_pending.capacity() > (1u << 20)) m_pending = std::string();
        restart(tail.size());
        m_pending += tail;
        return true;
    }
    // A refused run is enciphered again at the next push: from the same chaining value, so
    // the retry gives the same cipher text and the chain stays whole.
    std::array<unsigned char, 16> iv = before;
    m_pending.replace(m_room, whole, DecodeCBCAES(key, m_pending.substr(m_room), iv.data()));
    m_pending += tail;
    m_iv = before;
    return false;
}

std::string VideoGroupCipher::keyFrameUnit(const t_VideoPacket& packet, size_t room) {
    resetIV();
    std::string unit;
    unit.reserve(room +
                 (kVideoPacketHeadBytes + packet.size + kAesBlockBytes - 1) / kAesBlockBytes * kAesBlockBytes);
    unit.resize(room, '\0');
    appendVideoPacketRecord(unit, packet);
    unit.resize(room + (unit.size() - room + kAesBlockBytes - 1) / kAesBlockBytes * kAesBlockBytes, '\0');
    // A key AES refuses gives an empty unit.
    if (!EncodeCBCAESInPlace(m_key(), reinterpret_cast<unsigned char*>(unit.data() + room), unit.size() - room,
                             m_iv.data()))
        unit.resize(room);
    m_iv.fill(0);
    return unit;
}
