#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fwcmd {

// The firmware update's header, from the connection's first read.
struct FirmwareHeader {
    int64_t length = 0;     // the image length as written (may be negative or 0: the caller bounds it)
    std::string md5;        // the expected digest text, as written
    size_t imageStart = 0;  // where the image's first bytes start in the first read
};

// The receiving side of one firmware update: which bytes of each receive are image, when the
// percentage changes, and whether the end mark came whole. Pure byte work, no effects.
//
// The end mark may arrive split over receives (TCP keeps no receive boundaries), so up to its
// 11 bytes are kept across receives; anything after it, or anything else in its place, fails.
// Threads: one object belongs to one thread.
class FirmwareTransfer {
public:
    static constexpr std::string_view kEndMark{"sendEnd\r\n\r\n", 11};
    enum class State { Receiving, Complete, Failed };

    // The header markers, each searched from the start: "length:" with a decimal length
    // (leading blanks skipped, digits read to the first non-digit, within 32 bits signed),
    // "\r\nmd5:" with the digest up to the first "\r\n\r\n", which ends the header. nullopt
    // when a marker is missing, the digest does not stand before the header's end, or the
    // length has no digits or does not fit 32 bits.
    static std::optional<FirmwareHeader> parseHeader(std::string_view request);

    // An image of `length` bytes, 1 or more (the caller bounds it).
    explicit FirmwareTransfer(int64_t length);

    struct Taken {
        size_t imageBytes = 0;  // the receive's leading bytes that are image
        int percent = -1;       // a changed percentage to report, or -1
    };
    // One later receive of `bytes`. A receive that is all image data may report a changed
    // percentage; the receive that completes the image carries the end mark's first bytes.
    Taken take(std::string_view bytes) { return taken(bytes, true); }
    // The first read's bytes after the header: image bytes, no percentage; a small image may
    // come whole with the end mark in it.
    Taken takeFirst(std::string_view bytes) { return taken(bytes, false); }

    State state() const { return m_state; }
    int64_t received() const { return m_received; }

private:
    Taken taken(std::string_view bytes, bool report);

    int64_t m_length;
    int64_t m_received = 0;
    int m_lastPercent = 0;
    std::string m_mark;  // end mark bytes so far, at most its length
    State m_state = State::Receiving;
};

}  // namespace fwcmd
