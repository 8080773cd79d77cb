// The recording-file reader, and the start-up recovery of an unfinished clip, on arbitrary bytes. The first input byte picks the form: odd,
// the rest is a file whose header block is plain and gets enciphered here first, so the
// fuzzer steers the index; even, the rest is taken as stored.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/security/AesCipher.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/RecordingFileReader.h"

namespace {

const std::string kServerKey = "0123456789abcdef";

void require(bool holds) {
    if (!holds) __builtin_trap();
}

// The reader's promises on one file.
void checkReader(const std::string& file) {
    RecordingFileReader reader;
    RecordingFileReader::Error error = reader.openBytes(file, kServerKey);
    if (error != RecordingFileReader::Error::None) {
        require(!reader.keyFrame(0) && reader.readAt(0, 1).empty());
        return;
    }
    require(reader.header().length < OFFSET_BLOCK);
    require(reader.videoConfig().size() <= kHeaderBlockBytes - kVideoHeaderBytes);
    require(reader.audioConfig().size() <= kHeaderBlockBytes - kVideoHeaderBytes);
    for (unsigned second = 0; second <= OFFSET_BLOCK; ++second) {
        auto span = reader.keyFrame(second);
        std::string unit = reader.readKeyFrame(second);
        if (!span) {
            require(unit.empty());
            continue;
        }
        require(second <= reader.header().length);
        require(span->position >= kHeaderBlockBytes && span->position + span->size <= file.size());
        require(unit == std::string_view(file).substr(span->position, span->size));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) && file.size() >= kHeaderBlockBytes) {
        std::array<unsigned char, 16> iv{};
        file.replace(4, kHeaderBlockBytes - 4, EncodeCBCAES(kServerKey, file.substr(4, kHeaderBlockBytes - 4), iv.data()));
    }
    checkReader(file);

    // The same bytes as an unfinished clip a stop left behind: what recovery keeps is a
    // prefix of the file, with the finished sign, and reads like any stored file.
    const uint64_t kept = LocalStorage::recoverableLength(file.substr(0, kHeaderBlockBytes), file.size());
    if (kept == 0) return 0;
    require(kept > kHeaderBlockBytes && kept <= file.size());
    checkReader(std::string("\xF2\x00\x02\x00", 4) + file.substr(4, kept - 4));
    return 0;
}
