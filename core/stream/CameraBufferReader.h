#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/stream/CameraServer.h"
#include "core/stream/VideoFormat.h"
#include "core/stream/VideoGroupCipher.h"

// What the hub camera's three readers share (the cloud uplink RecordingClient, the local
// recorder LocalRecordingClient and the continuous cloud recorder ConstRecordingClient):
// the two media buffers inside the object, the header wait and the record read over the
// camera buffer (CameraServer), the group encipherment with the account's camera key, the
// send-failure count and the motion byte. Each reader keeps its own slot, key-frame rule,
// sleeps and output step.
//
// Threads: the reader's worker runs the header wait, the reads and the encipherment; the
// motion byte has its own lock; the send-failure state and the ids are atomic. Every sleep
// and clock reading goes through SystemClock.
class CameraBufferReader {
public:
    // The largest record the camera buffer stores (its frame limit).
    static constexpr size_t kPacketBufferBytes = 0x64000;
    // The header block as the buffer builds it: 589-byte header, SPS and PPS with their
    // start codes, the 2-byte audio configuration. A stream whose block is longer is refused.
    static constexpr size_t kHeadBufferBytes = kHeaderBlockBytes;
    // What getPacketHead answers: the block's length, 0 while none came.
    static constexpr int kHeaderTooLong = -2;

    virtual ~CameraBufferReader() = default;
    CameraBufferReader(const CameraBufferReader&) = delete;
    CameraBufferReader& operator=(const CameraBufferReader&) = delete;

    uint32_t getClientId() const { return m_uClientId; }
    uint32_t getCameraId() const { return m_uCameraId; }

    // When the value differs from the stored flag, stores it and sets the count to 0; then,
    // while the flag is set, adds 1 to the count. Any thread.
    void setSendFailed(bool failed);
    bool getSendFailed() const { return m_bSendFailed; }
    uint32_t getSendFailedNum() const { return m_iSendFailedNum; }

    // The motion byte handed out with the next piece; under its own lock. Any thread.
    void setMotionStatus(uint8_t status);
    uint8_t getMotionStatus();

    // The block encipherment (worker, or before the worker starts): whole 16-byte blocks go
    // out at once through sendVideoPackData; resetIV releases the rest zero-filled.
    bool pushVideoPackData(const std::string& plain) { return m_chain.pushVideoPackData(plain); }
    void resetIV() { m_chain.resetIV(); }

    // Bytes waiting for a whole block (worker).
    size_t pendingBytes() const { return m_chain.pending().size(); }

protected:
    CameraBufferReader(uint32_t clientId, uint32_t cameraId);

    // The reader's output step for one run of the chain; false when not taken.
    virtual bool sendVideoPackData(const std::string& cipherRun) = 0;

    // Resets the cipher chain and the send-failure state (before a worker starts).
    void resetSendState();

    // One poll of the slot's header block into the head buffer, without a sleep: its
    // length, 0 while none came, kHeaderTooLong for a stream whose parameter sets do not fit
    // the head buffer (logged).
    int pollHeader(CameraServer* server, int slot, int userId);
    // Polls the slot's header block into the head buffer up to `polls` times, sleeping
    // 100 ms after each; stops at the first non-zero answer or when `keepPolling` says no.
    // Returns the block's length, 0 (or less) when none came, kHeaderTooLong for a stream
    // whose parameter sets do not fit the head buffer (logged, refused at once).
    // `pollsLeft` gets the polls not used.
    int waitForHeader(CameraServer* server, int slot, int userId, int polls, const std::function<bool()>& keepPolling,
                      int* pollsLeft);

    enum class Read { End, Empty, Record };
    // Takes the slot's next record into the packet buffer and `packet` (type with bit 0x80,
    // time, size, data). Empty sleeps 50 ms first. End: the buffer reported an error.
    Read readRecord(CameraServer* server, int slot, int userId, t_VideoPacket& packet);

    // The header block of the head buffer's first `length` bytes, filled with pseudo-random
    // bytes up to 708 (never stale bytes of the buffer).
    std::string headerBlock(int length) const;
    // The header (big-endian, as the buffer wrote it) and the configuration behind it.
    t_VideoHeader streamHeader() const;
    std::string extradata(int length) const;

    // The group's key-frame unit for a host-order packet: resetIV first (the closing run
    // goes out), the unit alone from a zero chaining value, then a fresh chain.
    std::string keyFrameUnit(const t_VideoPacket& packet) { return m_chain.keyFrameUnit(packet); }
    // The same into a string the reader keeps (no allocation once it is large enough); false,
    // `unit` empty, for a key AES refuses.
    bool keyFrameUnit(const t_VideoPacket& packet, std::string& unit) { return m_chain.keyFrameUnit(packet, 0, unit); }
    bool pushPacket(const t_VideoPacket& packet) { return m_chain.pushPacket(packet); }

    static void sleepMs(uint32_t ms);
    static int64_t nowSeconds();
    // Unsigned 32-bit: `time` is later than `last` by more than `gap` ms.
    static bool laterBy(uint32_t time, uint32_t last, uint32_t gap) { return time > last && time - last > gap; }
    // What a writer returns for a packet it took: never 0, even for an empty payload.
    static long taken(const t_VideoPacket& packet) { return static_cast<long>(kVideoPacketHeadBytes + packet.size); }

    std::atomic<uint32_t> m_uClientId;
    std::atomic<uint32_t> m_uCameraId;
    std::atomic<float> m_fIdleTime{0};

private:
    std::array<uint8_t, kPacketBufferBytes> m_packetBuffer{};
    std::array<uint8_t, kHeadBufferBytes> m_headBuffer{};
    VideoGroupCipher m_chain;
    std::atomic<bool> m_bSendFailed{false};
    std::atomic<uint32_t> m_iSendFailedNum{0};
    std::mutex m_motionLock;
    uint8_t m_ucMotionStatus = 0;
};
