#include "core/stream/VideoGroupCipher.h"

#include <openssl/crypto.h>

#include <utility>

#include "core/security/AesCipher.h"

VideoGroupCipher::VideoGroupCipher(KeySource key, Output output, size_t runRoom)
    : m_key(std::move(key)), m_output(std::move(output)), m_room(runRoom), m_pending(runRoom, '\0') {}

VideoGroupCipher::VideoGroupCipher(KeyCopy key, Output output, size_t runRoom)
    : VideoGroupCipher(KeySource([copy = std::move(key)](std::string& kept) { kept = copy(); }), std::move(output),
                       runRoom) {}

VideoGroupCipher::~VideoGroupCipher() { OPENSSL_cleanse(m_keyBytes.data(), m_keyBytes.size()); }

const std::string& VideoGroupCipher::key() {
    m_key(m_keyBytes);
    return m_keyBytes;
}

void VideoGroupCipher::restart(size_t more) {
    m_pending.resize(m_room);
    m_pending.reserve(m_room + more);
}

void VideoGroupCipher::resetIV() {
    if (m_pending.size() > m_room) {
        // Sealed where it lies, zero-filled to whole blocks; a refused key has nothing to deliver.
        const size_t whole = (m_pending.size() - m_room + kAesBlockBytes - 1) / kAesBlockBytes * kAesBlockBytes;
        m_pending.resize(m_room + whole, '\0');
        if (EncodeCBCAESInPlace(key(), reinterpret_cast<unsigned char*>(m_pending.data() + m_room), whole,
                                m_iv.data()))
            m_output(m_pending);
        restart(0);
    }
    m_iv.fill(0);
    m_enciphered = 0;
}

bool VideoGroupCipher::pushVideoPackData(const std::string& plain) {
    m_pending += plain;
    return releaseWholeBlocks();
}

size_t VideoGroupCipher::encipherRecord(const std::string& key, std::string& out, size_t from,
                                        const t_VideoPacket& packet, bool fillTail) {
    const auto* payload = reinterpret_cast<const char*>(packet.data);
    auto at = [&out](size_t offset) { return reinterpret_cast<unsigned char*>(out.data() + offset); };
    appendVideoPacketHead(out, packet);
    // The plaintext before the payload, completed to whole blocks by the payload's first bytes.
    const size_t lead = (kAesBlockBytes - (out.size() - from) % kAesBlockBytes) % kAesBlockBytes;
    if (packet.size < lead + kAesBlockBytes) {
        // Too short to read the payload in place: enciphered where it is copied.
        if (packet.size > 0) out.append(payload, packet.size);
        const size_t plain = out.size() - from;
        const size_t whole = fillTail ? (plain + kAesBlockBytes - 1) / kAesBlockBytes * kAesBlockBytes
                                      : plain / kAesBlockBytes * kAesBlockBytes;
        if (fillTail) out.resize(from + whole, '\0');
        if (whole == 0) return 0;
        return EncodeCBCAESInPlace(key, at(from), whole, m_iv.data()) ? whole : kRefused;
    }
    out.append(payload, lead);
    const size_t staged = out.size() - from;
    const size_t middle = (packet.size - lead) / kAesBlockBytes * kAesBlockBytes;
    const size_t rest = packet.size - lead - middle;
    if (!EncodeCBCAESInPlace(key, at(from), staged, m_iv.data())) {
        out.append(payload + lead, packet.size - lead);  // a refused key: all of it stays plain
        return kRefused;
    }
    // The middle of the payload goes from the packet to its place in one pass.
    out.resize(out.size() + middle);
    if (!EncodeCBCAESTo(key, reinterpret_cast<const unsigned char*>(payload + lead), at(from + staged), middle,
                        m_iv.data())) {
        if (rest > 0) out.append(payload + lead + middle, rest);
        return kRefused;
    }
    if (rest > 0) out.append(payload + lead + middle, rest);
    if (!fillTail || rest == 0) return staged + middle;
    out.resize(from + staged + middle + kAesBlockBytes, '\0');
    return EncodeCBCAESInPlace(key, at(from + staged + middle), kAesBlockBytes, m_iv.data())
               ? staged + middle + kAesBlockBytes
               : kRefused;
}

bool VideoGroupCipher::pushPacket(const t_VideoPacket& packet) {
    // One allocation at most: an output may have taken the last string away.
    m_pending.reserve(m_pending.size() + kVideoPacketHeadBytes + packet.size);
    const std::array<unsigned char, 16> before = m_iv;
    const std::string& sealing = key();
    const size_t whole = encipherRecord(sealing, m_pending, m_room, packet, false);
    if (whole == kRefused) {
        m_iv = before;
        return false;
    }
    return handOut(sealing, whole, before);
}

bool VideoGroupCipher::releaseWholeBlocks() {
    const size_t whole = (m_pending.size() - m_room) / kAesBlockBytes * kAesBlockBytes;
    if (whole == 0) return true;
    // The whole blocks are enciphered where they lie and handed out from there.
    const std::array<unsigned char, 16> before = m_iv;
    const std::string& sealing = key();
    auto* blocks = reinterpret_cast<unsigned char*>(m_pending.data() + m_room);
    if (!EncodeCBCAESInPlace(sealing, blocks, whole, m_iv.data())) return false;
    return handOut(sealing, whole, before);
}

bool VideoGroupCipher::handOut(const std::string& key, size_t whole, const std::array<unsigned char, 16>& before) {
    if (whole == 0) return true;
    const std::string tail(m_pending, m_room + whole);
    m_pending.resize(m_room + whole);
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
    std::string unit;
    keyFrameUnit(packet, room, unit);
    return unit;
}

bool VideoGroupCipher::keyFrameUnit(const t_VideoPacket& packet, size_t room, std::string& unit) {
    resetIV();
    unit.clear();
    unit.reserve(room +
                 (kVideoPacketHeadBytes + packet.size + kAesBlockBytes - 1) / kAesBlockBytes * kAesBlockBytes);
    unit.resize(room, '\0');
    const bool sealed = encipherRecord(key(), unit, room, packet, true) != kRefused;
    if (!sealed) unit.resize(room);
    m_iv.fill(0);
    return sealed;
}
