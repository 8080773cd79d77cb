/*
 * Gives a camera reader its input side: it waits for a slot's header block, then copies records
 * one by one out of CameraServer. Both land in buffers inside the object, and the header accessors
 * and each returned packet draw on those buffers, so a later poll or read replaces what they show.
 * Encrypted output leaves through m_chain, which calls the derived class's sendVideoPackData.
 */
#include "core/stream/CameraBufferReader.h"

#include <algorithm>
#include <cstring>

#include "core/account/AccountData.h"
#include "core/foundation/Log.h"
#include "core/foundation/SystemClock.h"

namespace {
constexpr uint32_t kHeaderPollMs = 100;
constexpr uint32_t kEmptyBufferMs = 50;
// The buffer's fixed audio configuration behind the SPS and PPS and their start codes.
constexpr size_t kHeaderOverhead = kVideoHeaderBytes + 8 + sizeof kCameraAudioConfig;
}  // namespace

// The chain keeps a callback holding this and calling a pure virtual method, so nothing may be
// pushed into it until the derived object is built.
CameraBufferReader::CameraBufferReader(uint32_t clientId, uint32_t cameraId)
    : m_uClientId(clientId),
      m_uCameraId(cameraId),
      m_chain([](std::string& key) { AccountData::getInstance()->refreshCameraKey(key); },
              [this](const std::string& run) { return sendVideoPackData(run); }) {}

void CameraBufferReader::setSendFailed(bool failed) {
    // From a clear flag, two failures in a row count 1, then 2; the next success finds the flag
    // changed and sets the count back to 0.
    if (m_bSendFailed.exchange(failed) != failed) m_iSendFailedNum = 0;
    if (failed) m_iSendFailedNum++;
}

void CameraBufferReader::setMotionStatus(uint8_t status) {
    std::lock_guard<std::mutex> lock(m_motionLock);
    m_ucMotionStatus = status;
}

uint8_t CameraBufferReader::getMotionStatus() {
    std::lock_guard<std::mutex> lock(m_motionLock);
    return m_ucMotionStatus;
}

void CameraBufferReader::resetSendState() {
    // The chain goes first because resetIV may still send its pending bytes; a failure recorded
    // during that send is then wiped by the two lines below.
    m_chain.resetIV();
    m_bSendFailed = false;
    m_iSendFailedNum = 0;
}

int CameraBufferReader::pollHeader(CameraServer* server, int slot, int userId) {
    const int length = server->getPacketHead(slot, userId, m_headBuffer.data(), m_headBuffer.size());
    if (length != 0) return length;
    // The buffer answers 0 also for a block that does not fit: such a stream never will.
    const size_t sps = server->getVideoSPS(slot, userId).size();
    const size_t pps = server->getVideoPPS(slot, userId).size();
    // With a 589-byte header, 8 bytes of start codes and 2 of audio configuration, a 708-byte
    // block leaves 109 bytes for SPS and PPS together.
    if (sps == 0 || pps == 0 || kHeaderOverhead + sps + pps <= m_headBuffer.size()) return 0;
    log("camera %u: SPS and PPS of %lu bytes do not fit the %lu-byte header block; stream refused",
        m_uCameraId.load(), static_cast<unsigned long>(sps + pps), static_cast<unsigned long>(m_headBuffer.size()));
    return kHeaderTooLong;
}

int CameraBufferReader::waitForHeader(CameraServer* server, int slot, int userId, int polls,
                                      const std::function<bool()>& keepPolling, int* pollsLeft) {
    int length = 0;
    while (polls > 0 && keepPolling()) {
        --polls;
        length = pollHeader(server, slot, userId);
        // The sleep comes before the test, so a successful poll waits too: with 3 polls and an
        // answer on the second, 200 ms pass and pollsLeft is 1.
        sleepMs(kHeaderPollMs);
        if (length != 0) break;
    }
    if (pollsLeft) *pollsLeft = polls;
    return length;
}

CameraBufferReader::Read CameraBufferReader::readRecord(CameraServer* server, int slot, int userId,
                                                        t_VideoPacket& packet) {
    PacketHeader head{};
    const int got = server->getData(slot, userId, &head, m_packetBuffer.data(), m_packetBuffer.size());
    if (got < 0) return Read::End;
    if (got == 0) {
        sleepMs(kEmptyBufferMs);
        return Read::Empty;
    }
    packet.type = static_cast<uint8_t>(head.type | 0x80);
    packet.time = head.time;
    packet.size = head.size;
    // The packet borrows m_packetBuffer, so its data holds only until the next readRecord.
    packet.data = m_packetBuffer.data();
    return Read::Record;
}

std::string CameraBufferReader::headerBlock(int length) const {
    std::string block(reinterpret_cast<const char*>(m_headBuffer.data()),
                      std::min(static_cast<size_t>(length), m_headBuffer.size()));
    appendFillBytes(block, kHeaderBlockBytes);
    return block;
}

t_VideoHeader CameraBufferReader::streamHeader() const {
    t_VideoHeader header;
    std::memcpy(&header, m_headBuffer.data(), kVideoHeaderBytes);
    return header;
}

std::string CameraBufferReader::extradata(int length) const {
    // The signed comparison catches zero and negative lengths before the cast to size_t would make
    // them huge.
    if (length <= static_cast<int>(kVideoHeaderBytes)) return std::string();
    const size_t end = std::min(static_cast<size_t>(length), m_headBuffer.size());
    return std::string(reinterpret_cast<const char*>(m_headBuffer.data()) + kVideoHeaderBytes, end - kVideoHeaderBytes);
}

void CameraBufferReader::sleepMs(uint32_t ms) { SystemClock::current().sleepMicros(ms * 1000); }

int64_t CameraBufferReader::nowSeconds() { return SystemClock::current().now().tv_sec; }
