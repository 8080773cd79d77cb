/*
 * Streams one camera reader slot to a viewer's socket. run() takes the slot, writes the header
 * block, then passes each record to writeStreamPacket, which sends it plain in test mode and
 * otherwise sealed through the base class. Header and messages alike leave through writePieces, so
 * a socket failure comes back as false or 0 and ends the loop, except for a plain unit that is not
 * a key frame. The slot is given back after the loop, whatever ended it.
 */
#include "core/firmware/camera/VideoStreamReader.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <utility>

#include "core/foundation/Log.h"
#include "core/foundation/NetWorkData.h"

namespace fwcmd {

namespace {

void putBe32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

// The record's 9-byte head, big-endian, without building a string.
void packetHead(const t_VideoPacket& packet, uint8_t (&head)[kVideoPacketHeadBytes]) {
    head[0] = packet.type;
    putBe32(head + 1, packet.time);
    putBe32(head + 5, packet.size);
}

// Every byte of the pieces, a short write going on where it stopped; false when the socket fails.
bool sendPieces(int socket, iovec* pieces, int count) {
    // Works through the caller's iovec array in place, so the pieces are used up afterwards and
    // cannot be sent again.
    while (count > 0) {
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<size_t>(count);
        // MSG_NOSIGNAL makes a closed connection an error result here; without it SIGPIPE could
        // end the whole process.
        ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A send time-out also lands here as a negative result, so a stalled viewer counts as a
        // failed socket.
        if (sent <= 0) return false;
        // Drops the pieces that went out whole, then the code below trims the one cut short. With
        // pieces of 5, 9 and 100 bytes and 10 sent, the first is dropped and the second keeps its
        // last 4 bytes. The >= also drops empty pieces, which could otherwise leave a send of 0
        // bytes that reads as failure.
        while (count > 0 && static_cast<size_t>(sent) >= pieces->iov_len) {
            sent -= static_cast<ssize_t>(pieces->iov_len);
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + sent;
            pieces->iov_len -= static_cast<size_t>(sent);
        }
    }
    return true;
}

}  // namespace

VideoStreamReader::VideoStreamReader(int socket, std::function<bool()> keepRunning)
    : CameraBufferReader(0, 0), m_socket(socket), m_keepRunning(std::move(keepRunning)) {}

bool VideoStreamReader::viewerGone() const {
    char byte;
    // Only 0 means the viewer closed its side; with nothing to read the result is -1. MSG_PEEK
    // leaves any waiting bytes in place and MSG_DONTWAIT keeps the check from blocking the stream.
    return ::recv(m_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool VideoStreamReader::testMode() { return NetWorkData::getInstance()->m_iEnable.load() != 0; }

bool VideoStreamReader::sendMessage(uint8_t type, const void* a, size_t aLength, const void* b, size_t bLength) {
    uint8_t head[5];
    head[0] = type;
    // The length leaves out the 5 head bytes: a 9-byte record head with a 1000-byte unit gives
    // 1009, sent as 00 00 03 F1.
    putBe32(head + 1, static_cast<uint32_t>(aLength + bLength));
    iovec pieces[3] = {{head, sizeof head}, {const_cast<void*>(a), aLength}, {const_cast<void*>(b), bLength}};
    return writePieces(pieces, bLength > 0 ? 3 : 2);
}

bool VideoStreamReader::writePieces(iovec* pieces, int count) { return sendPieces(m_socket, pieces, count); }

bool VideoStreamReader::sendVideoPackData(const std::string& cipherRun) {
    // An empty run is reported as a failure, so no message of length 0 goes out.
    if (cipherRun.empty()) return false;
    return sendMessage(kBlockMessage, cipherRun.data(), cipherRun.size());
}

bool VideoStreamReader::writeHeader(int length) {
    std::string block = headerBlock(length);
    // Makes the block exactly as long as the prefix announces; otherwise the viewer would lose its
    // place in the messages that follow.
    block.resize(static_cast<size_t>(length));
    if (testMode() && block.size() > 2) block[2] = '\0';
    // Low byte first, unlike the message lengths: 300 goes out as 2C 01.
    uint8_t prefix[2] = {static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>((length >> 8) & 0xFF)};
    iovec pieces[2] = {{prefix, sizeof prefix}, {block.data(), block.size()}};
    return writePieces(pieces, 2);
}

long VideoStreamReader::writeStreamPacket(const t_VideoPacket& packet, bool keyFrame) {
    uint8_t head[kVideoPacketHeadBytes];
    if (testMode()) {
        packetHead(packet, head);
        if (!keyFrame) {
            // A lost plain unit does not end the stream; the next key frame's write does.
            sendMessage(kBlockMessage, head, sizeof head, packet.data, packet.size);
            return taken(packet);
        }
        resetIV();
        return sendMessage(kKeyFrameMessage, head, sizeof head, packet.data, packet.size) ? taken(packet) : 0;
    }
    if (!keyFrame) return pushPacket(packet) ? taken(packet) : 0;
    if (!keyFrameUnit(packet, m_unit)) {
        // A key AES refuses: an empty key-frame message would leave the viewer nothing to show.
        log("GET_VIDEO: the camera key does not seal; stream ended");
        return 0;
    }
    return sendMessage(kKeyFrameMessage, m_unit.data(), m_unit.size()) ? taken(packet) : 0;
}

void VideoStreamReader::run() {
    CameraServer* server = CameraServer::getInstance(0, 0x200000);
    int slot = -1;
    const int userId = server->startGetData(&slot);
    // No slot was given, so there is nothing to release.
    if (userId <= 0) return;
    resetSendState();
    const int length = waitForHeader(server, slot, userId, kHeaderPolls, m_keepRunning, nullptr);
    // A missing header or failed write falls through instead of returning, so that endGetData
    // still runs.
    if (length > 0 && writeHeader(length)) {
        t_VideoPacket packet;
        while (m_keepRunning()) {
            const Read read = readRecord(server, slot, userId, packet);
            if (read == Read::End) break;
            if (read == Read::Empty) {
                if (viewerGone()) break;
                continue;
            }
            if (packet.size == 0) continue;
            if (writeStreamPacket(packet, packet.type == FRAME_TYPE_KEY) == 0) break;
        }
    }
    server->endGetData(slot, userId);
}

}  // namespace fwcmd
