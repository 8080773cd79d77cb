#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/uio.h>

#include "core/stream/CameraBufferReader.h"

namespace fwcmd {

// The GET_VIDEO stream of the command port: a local reader of the hub camera's buffer
// (slots 2 to 5, CameraServer::startGetData; a fifth stream takes slot 5 over and its holder
// ends) that writes, to one socket, the header block behind its 16-bit little-endian length,
// then messages of a type byte, a 32-bit big-endian length and that many bytes: 0x02 a key
// frame's unit sealed alone from a zero IV, 0x03 a run of whole 16-byte blocks of the chain
// of the other units (the closing run zero-filled before each key frame). In test mode
// (NetWorkData's flag, read afresh for the header and each packet) byte 2 of the header is 0
// and every unit goes plain, a 0x03 message per unit. The header wait, the reads and the
// sealing are CameraBufferReader's. In steady state a unit costs no allocation: the camera
// key is refreshed in place, key-frame units and chain runs reuse the reader's buffers, and
// every message goes out as iovecs over them. A changed camera key seals the next unit.
//
// The stream ends when a write fails (a viewer that stops reading fails one after the
// socket's send time-out) or the viewer closes, the reader loses its slot, a key frame cannot be sealed (a camera
// key AES refuses) or `keepRunning` says no (checked between reads).
//
// Threads: made, run and deleted on one worker of the command server. The object holds the
// 409,600-byte record buffer: make it on the heap.
class VideoStreamReader : public CameraBufferReader {
public:
    static constexpr int kHeaderPolls = 50;
    static constexpr uint8_t kKeyFrameMessage = 0x02;
    static constexpr uint8_t kBlockMessage = 0x03;

    VideoStreamReader(int socket, std::function<bool()> keepRunning);

    // Serves the stream until it ends; releases the slot before it returns. Nothing is
    // written when no slot is given or no header comes within 50 polls of 100 ms.
    void run();

    // One host-order packet of the stream: 0 when the stream must end, else non-zero.
    long writeStreamPacket(const t_VideoPacket& packet, bool keyFrame);

protected:
    bool sendVideoPackData(const std::string& cipherRun) override;
    // Writes every byte of the pieces to the socket (a short write goes on where it stopped);
    // false when it failed. The one output step: a benchmark replaces it.
    virtual bool writePieces(iovec* pieces, int count);

private:
    static bool testMode();
    // The viewer closed its side (checked while no packet is ready, so an idle stream of a
    // gone viewer does not hold its worker).
    bool viewerGone() const;
    // One message (type, big-endian length of `a` and `b` together, `a`, `b`), every byte
    // written; false when the socket failed.
    bool sendMessage(uint8_t type, const void* a, size_t aLength, const void* b = nullptr, size_t bLength = 0);
    bool writeHeader(int length);

    int m_socket;
    std::function<bool()> m_keepRunning;
    std::string m_unit;  // the last key-frame unit, its capacity kept for the next
};

}  // namespace fwcmd
