#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/foundation/UniqueFd.h"
#include "core/stream/VideoFormat.h"

// Reads a recording file: its 708-byte stored header block (deciphered under the server
// key) and, through the key-frame index, the key-frame unit of any second of the clip
// with one positioned read. Media is never deciphered here. One reader per caller and
// thread; it holds the file open while it lives.
class RecordingFileReader {
public:
    enum class Error {
        None,
        CannotOpen,    // the file could not be opened or read
        ShortFile,     // fewer than 708 bytes: no header block
        KeyRefused,    // AES refuses the server key
        IndexTooLong,  // `length` names a second past the index's 70 entries
    };

    // Where a key-frame unit lies: file position and size.
    struct KeyFrameSpan {
        uint64_t position = 0;
        uint32_t size = 0;
    };

    // Opens `path` and reads its header block. On an error the reader holds no file and
    // every query answers empty.
    Error open(const std::string& path, const std::string& serverKey);
    // The same over a whole file held in memory (which must outlive the reader).
    Error openBytes(std::string_view file, const std::string& serverKey);

    // The header in host order (index included), valid after a successful open.
    const t_VideoHeader& header() const { return m_header; }
    // The configurations as stored: the block keeps at most 119 bytes of them, so a
    // longer pair comes back cut.
    std::string videoConfig() const;
    std::string audioConfig() const;
    uint64_t fileSize() const { return m_fileSize; }

    // The span of second s's key-frame unit: s is 0, or 1 to `length` with a non-zero
    // index entry, and the span lies inside the file. Nothing otherwise.
    std::optional<KeyFrameSpan> keyFrame(unsigned second) const;
    // The stored bytes of that unit (enciphered under the camera key); empty when the
    // second has no usable entry or the read fails.
    std::string readKeyFrame(unsigned second) const;
    // Stored bytes at [position, position + size) of the file; empty when they are not
    // all inside it.
    std::string readAt(uint64_t position, uint64_t size) const;

    static const char* errorText(Error error);

private:
    Error parse(const std::string& block, const std::string& serverKey);
    void reset();

    UniqueFd m_fd;
    std::string_view m_bytes;
    bool m_inMemory = false;
    uint64_t m_fileSize = 0;
    t_VideoHeader m_header;
    std::string m_plainBlock;
};
