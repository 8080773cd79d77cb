#pragma once

// A viewer's side of the hub's camera streams, written apart from the hub's own code
// (OpenSSL's EVP calls, its own byte reading) so tests can check what the hub sent or
// stored: camera-data (0x54) payloads, or a recording file with its two keys, back to
// the header, the configurations and the packet records; and the records out as an
// Annex B H.264 file and an ADTS AAC file for ffprobe and ffmpeg.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace streamtest {

struct DecodedHeader {
    bool present = false;
    uint32_t cameraId = 0;     // from the payload; 0 for a stored file
    size_t blockSize = 0;      // bytes of the header block as received (708 for a stored one)
    std::array<uint8_t, 4> sign{};
    uint32_t videoCodecTag = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t audioCodecTag = 0;
    uint8_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t timeScale = 0;
    uint16_t videoConfigSize = 0;
    uint16_t audioConfigSize = 0;
    uint16_t length = 0;
    std::array<uint32_t, 70> offsets{};
    std::array<uint32_t, 70> offsetSizes{};
    std::string videoConfig;   // as far as the block holds it
    std::string audioConfig;
};

struct Record {
    uint8_t type = 0;        // 0x80 video, 0x81 audio, 0x82 key frame
    uint32_t time = 0;
    std::string payload;
    bool groupStart = false;  // came as a key-frame unit
    bool operator==(const Record&) const = default;
};

// Reads a header block (589-byte header, configurations, fill). False on a short block.
bool parseHeaderBlock(const std::string& block, DecodedHeader& out);

// AES-CBC decipher of whole blocks from `iv` (any of the three AES key sizes, no padding).
// False for a key of another length or a length that is not whole blocks.
bool cbcDecrypt(const std::string& key, const std::string& cipher, std::array<uint8_t, 16>& iv, std::string& plain);

class StreamDecoder {
public:
    explicit StreamDecoder(std::string cameraKey) : m_key(std::move(cameraKey)) {}

    // One 0x54 payload. False, with the reason in errors(), when it is malformed or its
    // content does not decode; the decoder goes on with the next payload.
    bool feed(const std::string& payload);
    // The stream ended: an incomplete last record is counted in droppedTailBytes().
    void finish();
    // Every payload in order, then finish().
    void feedAll(const std::vector<std::string>& payloads) {
        for (const std::string& payload : payloads) feed(payload);
        finish();
    }

    const DecodedHeader& header() const { return m_header; }
    const std::vector<Record>& records() const { return m_records; }
    const std::vector<std::string>& errors() const { return m_errors; }
    size_t headerCount() const { return m_headers; }
    size_t keyFrameUnits() const { return m_units; }
    size_t chainRuns() const { return m_runs; }
    // Plaintext of the last chain that made no whole record when the stream ended.
    size_t droppedTailBytes() const { return m_droppedTail; }

private:
    void closeChain();
    void takeRecords();

    std::string m_key;
    DecodedHeader m_header;
    std::vector<Record> m_records;
    std::vector<std::string> m_errors;
    std::string m_chain;  // deciphered chain bytes not yet read as records
    std::array<uint8_t, 16> m_iv{};
    bool m_inGroup = false;
    size_t m_headers = 0, m_units = 0, m_runs = 0, m_droppedTail = 0;
};

struct StoredFile {
    DecodedHeader header;
    std::vector<Record> records;
    std::vector<unsigned> seconds;  // the indexed seconds, in file order
    std::vector<std::string> errors;
    size_t droppedTailBytes = 0;    // an incomplete last record of the file
};

// A recording file: the header block deciphered under the server key, then each indexed
// key-frame unit and the chain behind it up to the next unit under the camera key.
StoredFile decodeStoredFile(const std::string& file, const std::string& serverKey, const std::string& cameraKey);

// The video records as Annex B H.264 behind the video configuration.
std::string exportAnnexB(const DecodedHeader& header, const std::vector<Record>& records);
// The audio records, each behind an ADTS header made from the AudioSpecificConfig.
// Empty when the configuration is shorter than 2 bytes.
std::string exportAdts(const DecodedHeader& header, const std::vector<Record>& records);

}  // namespace streamtest
