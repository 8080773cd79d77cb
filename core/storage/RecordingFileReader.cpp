/*
 * Opens a recording from disk or memory, deciphers its header block once, then answers span and
 * byte queries from what it kept. Both ways of opening start with reset, pass the first block to
 * parse, and record the source and m_fileSize only after parse succeeds. A zero m_fileSize
 * therefore marks a reader with nothing open. readKeyFrame chains two steps: the index gives a
 * span, and readAt fetches it from the descriptor or the memory view.
 */
#include "core/storage/RecordingFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/security/AesCipher.h"
#include "core/stream/StoredHeader.h"

namespace {

// Reads exactly `size` bytes at `position`, riding out short reads and signals.
bool preadAll(int fd, char* out, size_t size, uint64_t position) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(position + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means end of file, so a file cut short after its size was taken fails here instead
        // of looping forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void RecordingFileReader::reset() {
    m_fd.reset();
    m_bytes = {};
    m_inMemory = false;
    m_fileSize = 0;
    m_header = t_VideoHeader{};
    m_plainBlock.clear();
}

RecordingFileReader::Error RecordingFileReader::open(const std::string& path, const std::string& serverKey) {
    reset();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Error::CannotOpen;
    if (static_cast<uint64_t>(st.st_size) < kHeaderBlockBytes) return Error::ShortFile;
    std::string block(kHeaderBlockBytes, '\0');
    if (!preadAll(fd.get(), block.data(), block.size(), 0)) return Error::CannotOpen;
    Error error = parse(block, serverKey);
    if (error != Error::None) return error;
    m_fd = std::move(fd);
    m_fileSize = static_cast<uint64_t>(st.st_size);
    return Error::None;
}

RecordingFileReader::Error RecordingFileReader::openBytes(std::string_view file, const std::string& serverKey) {
    reset();
    if (file.size() < kHeaderBlockBytes) return Error::ShortFile;
    Error error = parse(std::string(file.substr(0, kHeaderBlockBytes)), serverKey);
    if (error != Error::None) return error;
    m_bytes = file;
    m_inMemory = true;
    m_fileSize = file.size();
    return Error::None;
}

RecordingFileReader::Error RecordingFileReader::parse(const std::string& block, const std::string& serverKey) {
    std::array<unsigned char, kAesBlockBytes> iv{};
    std::string plain = DecodeCBCAES(serverKey, block.substr(kStoredPlainBytes), iv.data());
    if (plain.size() != kHeaderBlockBytes - kStoredPlainBytes) return Error::KeyRefused;
    m_plainBlock = block.substr(0, kStoredPlainBytes) + plain;
    memcpy(&m_header, m_plainBlock.data(), kVideoHeaderBytes);
    // Changes m_header alone; m_plainBlock keeps the stored byte order, so numbers must be taken
    // from m_header.
    video_read_header(&m_header);
    // keyFrame accepts second == length, so length must itself be a valid index: with 70 entries,
    // 69 passes and 70 is refused.
    if (m_header.length >= OFFSET_BLOCK) {
        reset();
        return Error::IndexTooLong;
    }
    return Error::None;
}

std::string RecordingFileReader::videoConfig() const {
    if (m_plainBlock.empty()) return {};
    return m_plainBlock.substr(kVideoHeaderBytes, m_header.video_extradata_size);
}

std::string RecordingFileReader::audioConfig() const {
    size_t start = kVideoHeaderBytes + m_header.video_extradata_size;
    // substr throws when its start lies past the end, hence the test. With 119 configuration bytes
    // in the block, a 100-byte video part leaves at most 19 for audio, and one of 119 or more
    // leaves none.
    if (m_plainBlock.empty() || start >= m_plainBlock.size()) return {};
    return m_plainBlock.substr(start, m_header.audio_extradata_size);
}

std::optional<RecordingFileReader::KeyFrameSpan> RecordingFileReader::keyFrame(unsigned second) const {
    if (m_fileSize == 0 || second > m_header.length) return std::nullopt;
    uint32_t offset = m_header.offsets[second];
    uint32_t size = m_header.offset_sizes[second];
    // Offsets count from the end of the header block, so 0 is a real place for second 0 alone; for
    // later seconds it means no entry. Offset 1000 with size 500 spans 1708 to 2208 and needs a
    // file of at least 2208 bytes.
    if ((second != 0 && offset == 0) || size == 0) return std::nullopt;
    // Summed wide: a 32-bit sum could wrap and pass the bound.
    uint64_t position = kHeaderBlockBytes + uint64_t{offset};
    if (position + size > m_fileSize) return std::nullopt;
    return KeyFrameSpan{position, size};
}

std::string RecordingFileReader::readKeyFrame(unsigned second) const {
    std::optional<KeyFrameSpan> span = keyFrame(second);
    if (!span) return {};
    return readAt(span->position, span->size);
}

std::string RecordingFileReader::readAt(uint64_t position, uint64_t size) const {
    // Position is checked first so that the subtraction cannot wrap; adding position and size
    // instead could overflow and pass.
    if (m_fileSize == 0 || position > m_fileSize || size > m_fileSize - position) return {};
    if (m_inMemory) return std::string(m_bytes.substr(position, size));
    std::string out(size, '\0');
    if (!preadAll(m_fd.get(), out.data(), out.size(), position)) return {};
    return out;
}

const char* RecordingFileReader::errorText(Error error) {
    switch (error) {
    case Error::None: return "no error";
    case Error::CannotOpen: return "the recording file cannot be opened or read";
    case Error::ShortFile: return "the recording file is shorter than its 708-byte header block";
    case Error::KeyRefused: return "the server key is not an AES key";
    case Error::IndexTooLong: return "the key-frame index names a second past its 70 entries";
    }
    return "unknown error";
}
