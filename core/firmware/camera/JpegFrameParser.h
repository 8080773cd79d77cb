#pragma once

#include <cstdint>
#include <memory>

// Reads the headers of one baseline JPEG held in memory: what an RTP/JPEG packetiser needs
// (size in units of 8 pixels, type, Q, quantization tables, restart interval, scan data).
//
// One object is reused for image after image by one thread at a time (no lock). The table
// buffer and m_qTablesLength carry over from image to image; everything else is reset by
// parse. m_pScanData points into the caller's buffer and is valid only as long as it.
// Every read stays within the length the caller gives. Failure texts go to standard error.
class JpegFrameParser {
public:
    static constexpr unsigned kTableBufferBytes = 256;
    static constexpr int kEoi = 0xD9;

    JpegFrameParser();
    virtual ~JpegFrameParser();
    JpegFrameParser(const JpegFrameParser&) = delete;
    JpegFrameParser& operator=(const JpegFrameParser&) = delete;

    // 0 when the headers were understood (an SOF0 and a DQT seen, width and height at
    // least 8 pixels), -1 otherwise.
    int parse(const unsigned char* image, uint32_t length);

    // Skips to the byte after the next 0xFF (further 0xFF bytes are fill) and returns that
    // byte, with *position past it; EOI when the image ends first.
    int scanJpegMarker(const unsigned char* image, uint32_t length, uint32_t* position);
    // *position at the length field of a start-of-frame segment; 0 or -1.
    int readSOF(const unsigned char* image, uint32_t length, uint32_t* position);
    // position at the length field of a DQT segment; returns the position after it.
    uint32_t readDQT(const unsigned char* image, uint32_t length, uint32_t position);
    // *position at the length field of a DRI segment; 0 when a non-zero interval was read.
    int readDRI(const unsigned char* image, uint32_t length, uint32_t* position);

    uint8_t m_width = 0;
    uint8_t m_height = 0;
    uint8_t m_type = 0;
    uint8_t m_q = 255;
    std::unique_ptr<unsigned char[]> m_pQTables;
    uint16_t m_qTablesLength = 0;
    uint16_t m_restartInterval = 0;
    const unsigned char* m_pScanData = nullptr;
    uint32_t m_scanDataLength = 0;
};
