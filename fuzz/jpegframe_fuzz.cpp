#include <cstdint>
#include <cstdlib>

#include "core/firmware/camera/JpegFrameParser.h"

namespace {

void checkResult(const JpegFrameParser& parser, int result, const uint8_t* data, size_t size) {
    if (result != 0 && result != -1) std::abort();
    const uint16_t tables = parser.m_qTablesLength;
    if (tables != 0 && tables != 128 && tables != 256) std::abort();
    if (result == 0) {
        if (parser.m_width == 0 || parser.m_height == 0) std::abort();
        // The scan data lies inside the input and runs to its end.
        if (parser.m_pScanData < data || parser.m_pScanData + parser.m_scanDataLength != data + size) std::abort();
        const uint8_t type = parser.m_type & 63;
        if (type > 1 || (parser.m_type != type && parser.m_type != type + 64)) std::abort();
    } else if (parser.m_pScanData != nullptr || parser.m_scanDataLength != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static JpegFrameParser parser;  // reused, as a stream reuses it: tables carry over
    const uint32_t length = static_cast<uint32_t>(size);
    checkResult(parser, parser.parse(data, length), data, length);
    // Every prefix end is a place a read could run past.
    if (size > 1) checkResult(parser, parser.parse(data, length - 1), data, length - 1);
    return 0;
}
