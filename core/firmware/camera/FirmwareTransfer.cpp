/*
 * Parses the update header and splits the received bytes into image and end mark. Image bytes are
 * counted in m_received up to m_length; what follows collects in m_mark, which must stay a prefix
 * of kEndMark. The state leaves Receiving when the mark is whole or can no longer match, and from
 * then on taken reports no image bytes.
 */
#include "core/firmware/camera/FirmwareTransfer.h"

#include <cctype>
#include <charconv>

namespace fwcmd {

std::optional<FirmwareHeader> FirmwareTransfer::parseHeader(std::string_view request) {
    static constexpr std::string_view kLength{"length:"};
    static constexpr std::string_view kMd5{"\r\nmd5:"};
    static constexpr std::string_view kEnd{"\r\n\r\n"};
    const size_t length = request.find(kLength);
    const size_t md5 = request.find(kMd5);
    const size_t end = request.find(kEnd);
    if (length == std::string_view::npos || md5 == std::string_view::npos || end == std::string_view::npos)
        return std::nullopt;
    const size_t digestFrom = md5 + kMd5.size();
    // Keeps the digest's length below from wrapping. Equality passes and gives an empty digest
    // text.
    if (digestFrom > end) return std::nullopt;

    size_t at = length + kLength.size();
    while (at < request.size() && std::isspace(static_cast<unsigned char>(request[at])) != 0) ++at;
    // std::from_chars takes a minus sign but no plus, so the plus is skipped by hand and "+512"
    // reads as 512.
    if (at < request.size() && request[at] == '+') ++at;
    int32_t value = 0;
    const char* first = request.data() + at;
    const char* last = request.data() + request.size();
    const auto [stop, error] = std::from_chars(first, last, value);
    if (error != std::errc() || stop == first) return std::nullopt;

    FirmwareHeader header;
    header.length = value;
    header.md5 = std::string(request.substr(digestFrom, end - digestFrom));
    header.imageStart = end + kEnd.size();
    return header;
}

FirmwareTransfer::FirmwareTransfer(int64_t length) : m_length(length) {
    // Failing at once also keeps a zero length away from the division in taken.
    if (m_length < 1) m_state = State::Failed;
}

FirmwareTransfer::Taken FirmwareTransfer::taken(std::string_view bytes, bool report) {
    Taken taken;
    if (m_state != State::Receiving) return taken;
    const int64_t left = m_length - m_received;
    if (static_cast<int64_t>(bytes.size()) <= left && m_mark.empty()) {
        // All image data, up to and including the receive that ends it exactly.
        taken.imageBytes = bytes.size();
        m_received += static_cast<int64_t>(bytes.size());
        // Rounded down: 255 of 1000 bytes gives 25. m_lastPercent starts at 0, so progress below
        // one percent is not reported, and it stays unchanged when report is false.
        const int percent = static_cast<int>(m_received * 100 / m_length);
        if (report && percent != m_lastPercent) {
            m_lastPercent = percent;
            taken.percent = percent;
        }
        return taken;
    }
    taken.imageBytes = static_cast<size_t>(left);
    m_received = m_length;
    // With 5 image bytes left and 9 received, 5 are image and 4 open the mark as "send"; the state
    // stays Receiving until the other 7 arrive.
    const std::string_view rest = bytes.substr(taken.imageBytes);
    if (m_mark.size() + rest.size() > kEndMark.size()) {
        m_state = State::Failed;
        return taken;
    }
    m_mark.append(rest);
    if (kEndMark.compare(0, m_mark.size(), m_mark) != 0) m_state = State::Failed;
    else if (m_mark.size() == kEndMark.size()) m_state = State::Complete;
    return taken;
}

}  // namespace fwcmd
