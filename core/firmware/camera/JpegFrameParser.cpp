/*
 * Walks the marker segments of a JPEG image and collects its size, sampling type, quantization
 * tables, restart interval and the position of its scan data. parse drives the walk:
 * scanJpegMarker finds the next marker, and the matching reader checks its segment and moves the
 * shared position past it. The scan data is a pointer into the caller's image, not a copy, so the
 * image must outlive its use.
 */
#include "core/firmware/camera/JpegFrameParser.h"

#include <cstdio>
#include <cstring>

namespace {

uint32_t be16(const unsigned char* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }

void say(const char* text) { std::fputs(text, stderr); }

// Markers that stand alone: SOI, EOI, RST0-7 and TEM; 0x00 is no marker at all. Every
// other marker carries a length, and its segment (an APP1 thumbnail among them) is skipped.
bool carriesLength(int code) { return code > 0x01 && !(code >= 0xD0 && code <= 0xD9); }

// Where the segment whose length field lies at `position` ends, or 0 when that length is
// missing, below 2, or runs past the image.
uint32_t segmentEnd(const unsigned char* image, uint32_t length, uint32_t position) {
    // Needs position <= length, or the unsigned subtraction would wrap. With length 100 and
    // position 90 a segment of 10 is accepted and one of 11 refused. A valid end is at least 2,
    // which leaves 0 free to mean failure.
    if (length - position < 2) return 0;
    const uint32_t segment = be16(image + position);
    if (segment < 2 || segment > length - position) return 0;
    return position + segment;
}

}  // namespace

JpegFrameParser::JpegFrameParser() : m_pQTables(new unsigned char[kTableBufferBytes]) {
    // parse does not reset this buffer, so a table that an image does not bring keeps these 8s or
    // the values of an earlier image.
    std::memset(m_pQTables.get(), 8, kTableBufferBytes);
}

JpegFrameParser::~JpegFrameParser() = default;

// Returns the code after the next 0xFF and leaves the position behind it: FF FF DB gives 0xDB.
// Running out of bytes gives kEoi with the position at the end, which also ends the loop in parse.
int JpegFrameParser::scanJpegMarker(const unsigned char* image, uint32_t length, uint32_t* position) {
    bool found = false;
    while (*position < length && !found) found = image[(*position)++] == 0xFF;
    if (!found) return kEoi;
    while (*position < length && image[*position] == 0xFF) ++*position;  // fill bytes
    if (*position >= length) return kEoi;
    return image[(*position)++];
}

int JpegFrameParser::readSOF(const unsigned char* image, uint32_t length, uint32_t* position) {
    const uint32_t p = *position;
    // 17 bytes are the length (2), precision (1), height and width (2 each), component count (1)
    // and three components of 3 bytes.
    if (p > length || length - p < 17) {
        say("Wrong SOF size\n");
        return -1;
    }
    const uint32_t segment = be16(image + p);
    if (segment < 17) {
        say("Wrong SOF length\n");
        return -1;
    }
    *position = p + segment;
    if (image[p + 2] != 8) {
        say("Bad precision\n");
        return -1;
    }
    const uint32_t height = be16(image + p + 3);
    const uint32_t width = be16(image + p + 5);
    // Sizes are kept in units of 8 pixels in one byte, and 2040 / 8 = 255 is the largest that
    // fits. 1280 x 720 becomes 160 x 90; a side below 8 becomes 0, which parse refuses.
    if (height < 1 || height > 2040 || width < 1 || width > 2040) {
        say("Invalid dimension\n");
        return -1;
    }
    m_width = static_cast<uint8_t>(width / 8);
    m_height = static_cast<uint8_t>(height / 8);
    if (image[p + 7] != 3) {
        say("Bad component\n");
        return -1;
    }
    const unsigned char* c = image + p + 8;  // three components: id, sampling, table id
    // The sampling byte holds the horizontal factor in its high half and the vertical one in its
    // low half. Luma may be 2x1 (type 0) or 2x2 (type 1); both chroma components must be 1x1 and
    // share one table.
    const bool lumaOk = c[1] == 0x21 || c[1] == 0x22;
    const bool chromaOk = c[4] == 0x11 && c[7] == 0x11 && c[5] == c[8];
    if (!lumaOk || !chromaOk) {
        say("Invalid component\n");
        return -1;
    }
    m_type = c[1] == 0x21 ? 0 : 1;
    return 0;
}

// Copies the tables of one segment and returns the position after it. A segment of 132 bytes
// leaves 130 after its length, two 8-bit tables of 65 bytes with their id byte; ids 0 and 1 land
// at offsets 0 and 64.
uint32_t JpegFrameParser::readDQT(const unsigned char* image, uint32_t length, uint32_t position) {
    const uint32_t p = position;
    if (p > length || length - p < 2) {
        say("DQT is too small\n");
        // Returning the image's end stops the marker loop in parse.
        return length;
    }
    uint32_t segment = be16(image + p);
    if (segment < 2) {
        say("Quantization table is too small\n");
        return length;
    }
    // Clipping to the image is what keeps the memcpy below inside it, since a table is copied only
    // if `remaining` covers it.
    if (segment > length - p) segment = length - p;
    uint32_t remaining = segment - 2;
    uint32_t q = p + 2;
    while (remaining > 0 && q < length) {
        const unsigned id = image[q] & 0x0F;
        const bool wide = (image[q] >> 4) != 0;
        const uint32_t tableBytes = wide ? 128 : 64;
        // A table must lie inside the buffer: 8-bit ids 0-3, 16-bit ids 0-1.
        if (id == 15 || (id + 1) * tableBytes > kTableBufferBytes) {
            say("Invalid table ID\n");
            break;
        }
        m_qTablesLength = wide ? 256 : 128;
        if (remaining < tableBytes + 1) {
            say("table doesn't exist\n");
            break;
        }
        // The offset depends on the table's width, so 16-bit table 0 covers the same 128 bytes as
        // 8-bit tables 0 and 1.
        std::memcpy(m_pQTables.get() + id * tableBytes, image + q + 1, tableBytes);
        remaining -= tableBytes + 1;
        q += tableBytes + 1;
    }
    // After a break this still skips the rest of the segment, so its bytes are not searched for
    // markers.
    return q + remaining;
}

int JpegFrameParser::readDRI(const unsigned char* image, uint32_t length, uint32_t* position) {
    const uint32_t p = *position;
    if (p > length || length - p < 4) return -1;
    const uint32_t segment = be16(image + p);
    *position = p + segment;
    if (segment < 4) return -1;
    m_restartInterval = static_cast<uint16_t>(be16(image + p + 2));
    // An interval of 0 means no restart markers, so it is reported like a missing one.
    return m_restartInterval != 0 ? 0 : -1;
}

int JpegFrameParser::parse(const unsigned char* image, uint32_t length) {
    m_width = 0;
    m_height = 0;
    m_type = 0;
    m_restartInterval = 0;
    m_pScanData = nullptr;
    m_scanDataLength = 0;
    if (image == nullptr) return -1;

    uint32_t position = 0;
    bool dqt = false;
    bool sof = false;
    bool sos = false;
    bool dri = false;
    uint32_t scanStart = 0;
    while (!sos && position < length) {
        const int marker = scanJpegMarker(image, length, &position);
        switch (marker) {
        // Only this frame type is read. Others, such as progressive 0xC2, are skipped as ordinary
        // segments, and the image is refused at the end for want of a frame header.
        case 0xC0:
            if (readSOF(image, length, &position) != 0) return -1;
            sof = true;
            break;
        case 0xD8:
            say("SOI found\n");
            break;
        case kEoi:
            // The break leaves only the switch: an end marker in mid-image is passed over and the
            // search goes on.
            say("EOI reached before SOS!?\n");
            break;
        case 0xDA: {
            const uint32_t end = segmentEnd(image, length, position);
            if (end == 0) return -1;
            sos = true;
            scanStart = end;
            break;
        }
        case 0xDB:
            position = readDQT(image, length, position);
            dqt = true;
            break;
        case 0xDD:
            say("DRI found\n");
            // A failed DRI does not reject the image.
            dri = readDRI(image, length, &position) == 0 || dri;
            break;
        default:
            if (carriesLength(marker)) {
                position = segmentEnd(image, length, position);
                if (position == 0) return -1;  // a segment cut off by the image's end
            }
            break;
        }
    }
    if (!dqt || !sof || m_width == 0 || m_height == 0) return -1;
    m_pScanData = image + scanStart;
    // Runs to the end of the buffer, so a closing end marker is counted in.
    m_scanDataLength = length - scanStart;
    // Types 0 and 1 become 64 and 65 when a restart interval was found.
    if (dri) m_type += 64;
    return 0;
}
