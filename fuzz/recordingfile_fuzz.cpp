// The recording-file reader on arbitrary bytes. The first input byte picks the form: odd,
// the rest is a file whose header block is plain and gets enciphered here first, so the
// fuzzer steers the index; even, the rest is taken as stored.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/security/AesCipher.h"
#include "core/storage/RecordingFileReader.h"

namespace {

const std::string kServerKey = "0123456789abcdef";

void require(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) && file.size() >= kHeaderBlockBytes) {
        std::array<unsigned char, 16> iv{};
        file.replace(4, kHeaderBlockBytes - 4, EncodeCBCAES(kServerKey, file.substr(4, kHeaderBlockBytes - 4), iv.data()));
    }

    RecordingFileReader reader;
    RecordingFileReader::Error error = reader.openBytes(file, kServerKey);
    if (error != RecordingFileReader::Error::None) {
        require(!reader.keyFrame(0) && reader.readAt(0, 1).empty());
        return 0;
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
    return 0;
}
