#include "core/stream/VideoGroupCipher.h"

#include <utility>

#include "core/security/AesCipher.h"

VideoGroupCipher::VideoGroupCipher(KeySource key, Output output)
    : m_key(std::move(key)), m_output(std::move(output)) {}

void VideoGroupCipher::resetIV() {
    if (!m_pending.empty()) {
        std::string run = EncodeCBCAES(m_key(), m_pending, m_iv.data());
        // Every output refuses an empty run; a refused key has nothing to deliver.
        if (!run.empty()) m_output(run);
        m_pending.clear();
    }
    m_iv.fill(0);
    m_enciphered = 0;
}

bool VideoGroupCipher::pushVideoPackData(const std::string& plain) {
    m_pending += plain;
    return releaseWholeBlocks();
}

bool VideoGroupCipher::pushPacket(const t_VideoPacket& packet) {
    appendVideoPacketRecord(m_pending, packet);
    return releaseWholeBlocks();
}

bool VideoGroupCipher::releaseWholeBlocks() {
    const size_t whole = m_pending.size() / kAesBlockBytes * kAesBlockBytes;
    if (whole == 0) return true;
    // The whole blocks are enciphered where they lie and handed out from there.
    std::string tail(m_pending, whole);
    m_pending.resize(whole);
    const std::array<unsigned char, 16> before = m_iv;
    const std::string key = m_key();
    if (!EncodeCBCAESInPlace(key, m_pending, m_iv.data())) {
        m_pending += tail;
        return false;
    }
    if (m_output(m_pending)) {
        m_enciphered += whole;
        m_pending.assign(tail);
        if (m_pending.capacity() > (1u << 20)) m_pending.shrink_to_fit();
        return true;
    }
    // A refused run is enciphered again at the next push: from the same chaining value, so
    // the retry gives the same cipher text and the chain stays whole.
    std::array<unsigned char, 16> iv = before;
    m_pending = DecodeCBCAES(key, m_pending, iv.data()) + tail;
    m_iv = before;
    return false;
}

std::string VideoGroupCipher::keyFrameUnit(const t_VideoPacket& packet) {
    resetIV();
    std::string unit;
    unit.reserve((kVideoPacketHeadBytes + packet.size + kAesBlockBytes - 1) / kAesBlockBytes * kAesBlockBytes);
    appendVideoPacketRecord(unit, packet);
    unit.resize((unit.size() + kAesBlockBytes - 1) / kAesBlockBytes * kAesBlockBytes, '\0');
    // A key AES refuses gives an empty unit.
    if (!EncodeCBCAESInPlace(m_key(), unit, m_iv.data())) unit.clear();
    m_iv.fill(0);
    return unit;
}
