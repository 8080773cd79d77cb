#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class PeerSocket;

// Delivers one requested stream to one peer: stream bytes are cut into 1380-byte chunks, each
// sent as a 0x91 message (cookie id, stream position, chunk) and kept in a 1,380,000-byte ring
// until the receiver confirms it; resends come from the ring. The window is full at 1,380,000
// unconfirmed bytes and opens again below 1,366,200. Positions travel as 32-bit counts modulo
// 2^32; inside they are 64-bit, so the ring stays continuous across the wrap.
// handle_read runs on the producer's thread and flush on the receive thread or the client's
// tick, one at a time under the client's response lock; confirmedData, resend and
// checkRemoteTimeout on the receive thread or the client's tick.
class PeerResponse {
public:
    static constexpr std::size_t kChunkBytes = 1380;
    static constexpr uint64_t kRingBytes = 1380000;
    static constexpr uint64_t kWindowBytes = 1380000;
    static constexpr uint64_t kReopenBytes = 1366200;
    static constexpr std::size_t kPendingLimit = 1048576;
    static constexpr uint32_t kDefaultMaxResendChunks = 64;

    struct Settings {
        // The most chunks one resend request sends (0 = none).
        uint32_t maxResendChunks = kDefaultMaxResendChunks;
        // The stream position of the first chunk; tests start near 2^32.
        uint64_t firstPosition = 0;
    };

    // `client` sends the chunks to `peerId` through its address table; not owned, must outlive
    // the response.
    PeerResponse(uint32_t peerId, uint32_t sourceId, uint32_t cookieId, PeerSocket* client);
    PeerResponse(uint32_t peerId, uint32_t sourceId, uint32_t cookieId, PeerSocket* client, Settings settings);
    PeerResponse(const PeerResponse&) = delete;
    PeerResponse& operator=(const PeerResponse&) = delete;

    // Takes stream bytes: whole chunks go out while the window is open, a remainder waits.
    // More than kPendingLimit waiting bytes stop the stream. Nothing once stopped.
    void handle_read(const std::string& data);
    // Cuts and sends the whole chunks waiting while the window is open: after a confirm or a
    // time-out check opened it, so the tail of a stream whose producer paused goes out too.
    // Under the same lock as handle_read (the client's response lock).
    void flush();
    // Stores and sends one chunk; false (flags set, nothing sent) when the window is full.
    bool writeOutBuffer(const std::string& chunk);
    // The receiver's confirm: `count` > 0 resends first. The position is taken only between the
    // confirmed and the sent position; others change nothing.
    void confirmedData(uint32_t position, uint32_t count);
    // Resends up to `count` (at most the setting) chunks from `position`, when that lies between
    // the confirmed and the sent position.
    void resend(uint32_t position, uint32_t count);
    // The confirm time-out, called at an interval: waiting for a confirm since the window
    // filled, already at the previous call, stops the stream. Not waiting: the window is tried
    // again (flush, or the next handle_read).
    void checkRemoteTimeout();
    void close();

    uint32_t peerId() const { return m_peerId; }
    uint32_t sourceId() const { return m_sourceId; }
    uint32_t cookieId() const { return m_cookieId; }
    bool stopped();
    bool waitingConfirm();
    bool bufferFull();
    // As they travel (modulo 2^32).
    uint32_t bufferPosition();
    uint32_t bufferConfirmedPosition();
    std::size_t pendingBytes() const { return m_pendingData.size(); }

private:
    // The 64-bit position of travelling `position`, when it lies in [confirmed, sent]; under m_lock.
    bool unwrapLocked(uint32_t position, uint64_t& unwrapped) const;
    void sendChunk(uint32_t position, const std::string& chunk);

    Settings m_settings;
    bool m_waitingConfirm = false;
    bool m_stopped = false;
    bool m_bufferFull = false;
    bool m_waitingAtLastCheck = false;  // checkRemoteTimeout found the window waiting
    PeerSocket* m_client;
    std::string m_outputBuffer;
    std::string m_pendingData;  // handle_read's and flush's, under the caller's lock
    uint64_t m_bufferConfirmedPosition;
    uint64_t m_bufferPosition;
    uint32_t m_peerId;
    uint32_t m_sourceId;
    uint32_t m_cookieId;
    std::mutex m_lock;  // the ring, both positions, the three flags
};
