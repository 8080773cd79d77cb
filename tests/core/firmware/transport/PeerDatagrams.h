#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/firmware/transport/PeerSocket.h"
#include "core/foundation/KZBUtils.h"

// Records the framed datagrams a peer socket sends (its send hook), read back by field.
class PeerDatagrams {
public:
    struct Datagram {
        std::string bytes;
        std::string ip;
        int port = 0;
        uint8_t type() const { return static_cast<uint8_t>(bytes.at(0)); }
        uint32_t field(std::size_t offset) const { return KZBUtils::networkStringPointToUint32(bytes, offset); }
        uint32_t destination() const { return field(5); }
        // A 0x91 message: cookie at 9, position at 13, the chunk from 17.
        uint32_t cookie() const { return field(9); }
        uint32_t position() const { return field(13); }
        std::string chunk() const { return bytes.substr(17); }
    };

    void hookInto(PeerSocket::Options& options) {
        options.receiveThread = false;
        options.sendHook = [this](const std::string& bytes, const std::string& ip, int port) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_sent.push_back({bytes, ip, port});
            return true;
        };
    }
    std::vector<Datagram> take() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<Datagram> sent;
        sent.swap(m_sent);
        return sent;
    }
    // Puts datagrams taken earlier back in front of what came since.
    void restore(std::vector<Datagram> earlier) {
        std::lock_guard<std::mutex> guard(m_lock);
        earlier.insert(earlier.end(), m_sent.begin(), m_sent.end());
        m_sent.swap(earlier);
    }
    std::vector<uint32_t> takePositions() {
        std::vector<uint32_t> positions;
        for (const Datagram& d : take()) positions.push_back(d.position());
        return positions;
    }

private:
    std::mutex m_lock;
    std::vector<Datagram> m_sent;
};

// Stream bytes that show their own position: byte i is i modulo 251.
inline std::string streamBytes(uint64_t from, std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((from + i) % 251);
    return bytes;
}
