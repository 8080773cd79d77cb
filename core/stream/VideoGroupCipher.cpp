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
    size_t whole = m_pending.size() / kAesBlockBytes * kAesBlockBytes;
    if (whole == 0) return true;
    // The tail is set aside so that the whole blocks go to the cipher without a copy.
    std::string tail = m_pending.substr(whole);
    m_pending.resize(whole);
    // A refused run is enciphered again at the next push: from the same chaining value, so
    // the retry gives the same cipher text and the chain stays whole.
    const std::array<unsigned char, 16> before = m_iv;
    std::string run = EncodeCBCAES(m_key(), m_pending, m_iv.data());
    bool taken = !run.empty() && m_output(run);
    if (taken) {
        m_pending.clear();
        m_enciphered += whole;
    } else {
        m_iv = before;
    }
    m_pending += tail;
    return taken;
}

std::string VideoGroupCipher::keyFrameUnit(const t_VideoPacket& packet) {
    resetIV();
    m_unitScratch.clear();
    appendVideoPacketRecord(m_unitScratch, packet);
    std::string unit = EncodeCBCAES(m_key(), m_unitScratch, m_iv.data());
    m_iv.fill(0);
    if (m_unitScratch.capacity() > (1u << 20)) std::string().swap(m_unitScratch);
    return unit;
}
