#include "core/firmware/hls/HlsVideoUnit.h"

namespace {

// The offset of the first NAL header at or after `from` (just past a start code), or `size`.
size_t nextNal(const uint8_t* data, size_t size, size_t from) {
    for (size_t i = from; i + 3 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
    }
    return size;
}

// The offset of the first NAL header that is neither an AUD (9) nor SEI (6), or `size`.
size_t firstPicture(const uint8_t* data, size_t size) {
    size_t at = nextNal(data, size, 0);
    while (at < size) {
        int type = data[at] & 0x1F;
        if (type != 9 && type != 6) return at;
        at = nextNal(data, size, at + 1);
    }
    return size;
}

}  // namespace

namespace HlsVideoUnit {

int firstPictureNalType(const uint8_t* data, size_t size) {
    if (data == nullptr) return -1;
    size_t at = firstPicture(data, size);
    return at < size ? (data[at] & 0x1F) : -1;
}

bool holdsPicture(const uint8_t* data, size_t size) {
    if (data == nullptr) return false;
    for (size_t at = nextNal(data, size, 0); at < size; at = nextNal(data, size, at + 1)) {
        int type = data[at] & 0x1F;
        if (type >= 1 && type <= 5) return true;
    }
    return false;
}

std::string prepare(const uint8_t* data, size_t size, const std::string& parameterSets) {
    std::string out;
    if (data == nullptr) return out;
    size_t at = firstPicture(data, size);
    if (at >= size) return out;
    bool idr = (data[at] & 0x1F) == 5;
    out.reserve((idr ? parameterSets.size() : 0) + 4 + (size - at));
    if (idr) out += parameterSets;
    out.append("\x00\x00\x00\x01", 4);
    out.append(reinterpret_cast<const char*>(data + at), size - at);
    return out;
}

}  // namespace HlsVideoUnit
