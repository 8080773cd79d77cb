/*
 * Turns a producer's byte stream into numbered chunks for one peer and keeps the sent ones for
 * resending. Bytes enter through handle_read, wait in m_pendingData, and flush moves whole chunks
 * through writeOutBuffer into the ring and out to the peer. Confirms advance the confirmed
 * position, which makes room for flush to continue; checkRemoteTimeout ends a stream whose
 * confirms stay away. m_lock guards positions, ring and flags, and is released before each send.
 */
#include "core/firmware/transport/PeerResponse.h"

#include <algorithm>

#include "core/firmware/transport/P2PClient.h"
#include "core/foundation/PelText.h"

PeerResponse::PeerResponse(uint32_t peerId, uint32_t sourceId, uint32_t cookieId, PeerSocket* client)
    : PeerResponse(peerId, sourceId, cookieId, client, Settings{}) {}

PeerResponse::PeerResponse(uint32_t peerId, uint32_t sourceId, uint32_t cookieId, PeerSocket* client,
                           Settings settings)
    : m_settings(settings),
      m_client(client),
      m_bufferConfirmedPosition(settings.firstPosition),
      m_bufferPosition(settings.firstPosition),
      m_peerId(peerId),
      m_sourceId(sourceId),
      m_cookieId(cookieId) {}

void PeerResponse::handle_read(const std::string& data) {
    if (data.empty() || stopped()) return;
    m_pendingData += data;
    // Tested before any cutting, so a single call that brings more than the limit stops the stream
    // even with the window open.
    if (m_pendingData.size() > kPendingLimit) {
        close();
        return;
    }
    flush();
}

// Counts the bytes taken and erases them once at the end: 3000 waiting bytes give two chunks (2760
// bytes) and leave 240 for later.
void PeerResponse::flush() {
    std::size_t taken = 0;
    while (m_pendingData.size() - taken >= kChunkBytes && !bufferFull()) {
        if (!writeOutBuffer(m_pendingData.substr(taken, kChunkBytes))) break;
        taken += kChunkBytes;
    }
    m_pendingData.erase(0, taken);
}

bool PeerResponse::writeOutBuffer(const std::string& chunk) {
    uint64_t position;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The new chunk counts too: with 998 chunks unconfirmed one more fits (1,378,620 bytes),
        // with 999 the sum reaches 1,380,000 and it is refused. Unconfirmed bytes are therefore
        // never overwritten in the ring.
        if (chunk.size() + (m_bufferPosition - m_bufferConfirmedPosition) >= kWindowBytes) {
            m_waitingConfirm = true;
            m_bufferFull = true;
            return false;
        }
        position = m_bufferPosition;
        const uint64_t written = position - m_settings.firstPosition;
        // The first 1000 chunks grow the ring to its full size; later ones overwrite the oldest.
        if (written < kRingBytes) {
            m_outputBuffer += chunk;
        } else {
            // Whole chunks from a multiple of the ring: a chunk never wraps.
            m_outputBuffer.replace(static_cast<std::size_t>(written % kRingBytes), chunk.size(), chunk);
        }
        m_bufferPosition += chunk.size();
    }
    sendChunk(static_cast<uint32_t>(position), chunk);
    return true;
}

void PeerResponse::sendChunk(uint32_t position, const std::string& chunk) {
    std::string payload = uint32ToNetworkString(m_cookieId);
    payload += uint32ToNetworkString(position);
    payload += chunk;
    // Losses are repaired by the receiver's resend requests.
    m_client->sendUDPData(P2PClient::P2P_CMD_RESPONSE, m_peerId, payload);
}

bool PeerResponse::unwrapLocked(uint32_t position, uint64_t& unwrapped) const {
    // Unsigned subtraction carries across the wrap: confirmed 4294967000 and position 100 give 396
    // ahead, hence 4294967396. A position behind the confirmed one turns into a huge distance and
    // is refused.
    const uint32_t ahead = position - static_cast<uint32_t>(m_bufferConfirmedPosition);
    if (ahead > m_bufferPosition - m_bufferConfirmedPosition) return false;
    unwrapped = m_bufferConfirmedPosition + ahead;
    return true;
}

void PeerResponse::confirmedData(uint32_t position, uint32_t count) {
    // Comes before the guard because resend takes m_lock itself.
    if (count > 0) resend(position, count);
    std::lock_guard<std::mutex> guard(m_lock);
    uint64_t confirmed;
    // A repeated confirm of the same position leaves the waiting flag set, so it does not hold off
    // the time-out.
    if (!unwrapLocked(position, confirmed) || confirmed == m_bufferConfirmedPosition) return;
    m_bufferConfirmedPosition = confirmed;
    m_waitingConfirm = false;
    m_waitingAtLastCheck = false;
    // From 999 unconfirmed chunks, confirming 9 leaves 990 and the window stays shut; confirming
    // 10 opens it.
    if (m_bufferPosition - m_bufferConfirmedPosition < kReopenBytes) m_bufferFull = false;
}

void PeerResponse::resend(uint32_t position, uint32_t count) {
    count = std::min(count, m_settings.maxResendChunks);
    for (uint32_t sent = 0; sent < count; ++sent) {
        std::string chunk;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            uint64_t at;
            // Checked anew for each chunk, since the lock is dropped while sending and a confirm
            // may move the range meanwhile.
            if (!unwrapLocked(position, at) || at == m_bufferPosition) return;
            const uint64_t ringOffset = (at - m_settings.firstPosition) % kRingBytes;
            // The receiver may name a position off the chunk grid, so a piece also ends at the
            // ring's end: from offset 1,379,000 it is at most 1000 bytes, and the next starts at
            // offset 0.
            const uint64_t length = std::min<uint64_t>({kChunkBytes, m_bufferPosition - at, kRingBytes - ringOffset});
            chunk = m_outputBuffer.substr(static_cast<std::size_t>(ringOffset), static_cast<std::size_t>(length));
        }
        sendChunk(position, chunk);
        position += static_cast<uint32_t>(chunk.size());
    }
}

// A confirm too small to reopen the window ends the waiting but leaves it marked full; this check
// clears that mark, and writeOutBuffer then measures the room again.
void PeerResponse::checkRemoteTimeout() {
    std::lock_guard<std::mutex> guard(m_lock);
    // A window that filled just before this check is flow control, not a vanished peer: the
    // stream stops once it waited from one check to the next without a confirm.
    if (m_waitingConfirm && m_waitingAtLastCheck)
        m_stopped = true;
    else if (!m_waitingConfirm)
        m_bufferFull = false;
    m_waitingAtLastCheck = m_waitingConfirm;
}

void PeerResponse::close() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopped = true;
}

bool PeerResponse::stopped() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stopped;
}

bool PeerResponse::waitingConfirm() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_waitingConfirm;
}

bool PeerResponse::bufferFull() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bufferFull;
}

uint32_t PeerResponse::bufferPosition() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<uint32_t>(m_bufferPosition);
}

uint32_t PeerResponse::bufferConfirmedPosition() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<uint32_t>(m_bufferConfirmedPosition);
}
