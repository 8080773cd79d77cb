#include "core/firmware/hls/HlsVideoUnit.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// The offset of the first NAL header at or after `from` (just past a start code), or `size`.
// Walks search from a header itself: a header byte of 0 may begin the next start code.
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
        at = nextNal(data, size, at);
    }
    return size;
}

// Where the unit whose header is at `at` ends: the next start code, or `size`.
size_t nalEnd(const uint8_t* data, size_t size, size_t at) {
    size_t next = nextNal(data, size, at);
    return next < size ? next - 3 : size;
}

// A unit's bytes without the trailing zeros a 4-byte start code behind it leaves.
std::string_view nalBytes(const uint8_t* data, size_t at, size_t end) {
    while (end > at + 1 && data[end - 1] == 0) --end;
    return {reinterpret_cast<const char*>(data + at), end - at};
}

bool isParameterSet(int type) { return type == 7 || type == 8; }

}  // namespace

namespace HlsVideoUnit {

int firstPictureNalType(const uint8_t* data, size_t size) {
    if (data == nullptr) return -1;
    size_t at = firstPicture(data, size);
    return at < size ? (data[at] & 0x1F) : -1;
}

bool holdsPicture(const uint8_t* data, size_t size) {
    if (data == nullptr) return false;
    for (size_t at = nextNal(data, size, 0); at < size; at = nextNal(data, size, at)) {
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
    // The parameter sets in front of the first slice, to know repeats behind it by.
    std::vector<std::string_view> front;
    if (idr) {
        const auto* sets = reinterpret_cast<const uint8_t*>(parameterSets.data());
        for (size_t n = nextNal(sets, parameterSets.size(), 0); n < parameterSets.size();
             n = nextNal(sets, parameterSets.size(), n)) {
            if (isParameterSet(sets[n] & 0x1F)) front.push_back(nalBytes(sets, n, nalEnd(sets, parameterSets.size(), n)));
        }
    }
    // An AUD, SEI or parameter set after a slice starts a new access unit for a reader, which
    // then splits the picture into packets without time stamps (an RTP payloader repeats the
    // sets before every slice of a key frame): such units are cut, except a parameter set
    // that differs from the ones in front.
    std::vector<std::pair<size_t, size_t>> cuts;
    bool sliceSeen = false;
    for (size_t n = at; n < size; n = nextNal(data, size, n)) {
        int type = data[n] & 0x1F;
        if (!sliceSeen) {
            sliceSeen = type >= 1 && type <= 5;
            if (isParameterSet(type)) front.push_back(nalBytes(data, n, nalEnd(data, size, n)));
            continue;
        }
        size_t end = nalEnd(data, size, n);
        bool repeat = isParameterSet(type) &&
                      std::find(front.begin(), front.end(), nalBytes(data, n, end)) != front.end();
        if (type == 6 || type == 9 || repeat) cuts.emplace_back(n - 3, end);
    }
    size_t kept = size - at;
    for (const auto& cut : cuts) kept -= cut.second - cut.first;
    out.reserve((idr ? parameterSets.size() : 0) + 4 + kept);
    if (idr) out += parameterSets;
    out.append("\x00\x00\x00\x01", 4);
    size_t from = at;
    for (const auto& cut : cuts) {
        out.append(reinterpret_cast<const char*>(data + from), cut.first - from);
        from = cut.second;
    }
    out.append(reinterpret_cast<const char*>(data + from), size - from);
    return out;
}

}  // namespace HlsVideoUnit
