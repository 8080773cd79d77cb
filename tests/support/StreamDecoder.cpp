/*
 * Turns an enciphered camera stream back into records, either payload by payload through
 * StreamDecoder::feed or from a whole file through decodeStoredFile. Both paths see groups: a
 * key-frame unit enciphered by itself, then a chain of further records under one running CBC state
 * that starts again from a zero IV in each group. readUnit and readRecords parse the two parts,
 * and problems are kept as error texts. The export functions then join the payloads of the decoded
 * records into plain video or audio streams.
 */
#include "tests/support/StreamDecoder.h"

#include <openssl/evp.h>

#include <memory>

namespace streamtest {

namespace {

// 29 bytes of fixed fields, then 70 offsets and 70 sizes of 4 bytes each: 29 + 280 + 280 = 589.
constexpr size_t kHeaderBytes = 589;
// 4 clear bytes and 704 enciphered ones, which is 44 whole AES blocks.
constexpr size_t kStoredBlock = 708;
// A type byte, a 4-byte time and a 4-byte payload size.
constexpr size_t kHeadBytes = 9;
// Without this cap a corrupt size would look like a record still incomplete, and the reader would
// wait for its end instead of reporting it.
constexpr uint32_t kMaxRecord = 64u << 20;

// The caller must have checked that four bytes exist at `at`. The cast through uint8_t keeps bytes
// from 0x80 up from being sign-extended.
uint32_t be32(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

uint16_t be16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}

// True for an empty string too, so callers need no separate test for a chain with nothing left.
bool allZero(const std::string& s) { return s.find_first_not_of('\0') == std::string::npos; }

// Reads the whole records at the front of `chain` into `out`; false on a head that no
// producer writes. What is left is a record still incomplete (or the zero fill).
bool readRecords(std::string& chain, std::vector<Record>& out, std::string& error) {
    size_t pos = 0;
    while (chain.size() - pos >= kHeadBytes) {
        auto type = static_cast<uint8_t>(chain[pos]);
        // 9 to 15 zero bytes are long enough to pass for a head, so the fill is told apart here; a
        // shorter fill ends the loop by itself.
        if (type == 0 && allZero(chain.substr(pos)) && chain.size() - pos < 16) break;  // fill
        uint32_t size = be32(chain, pos + 5);
        if (type < 0x80 || type > 0x82 || size > kMaxRecord) {
            error = "bad record head at chain byte " + std::to_string(pos);
            chain.erase(0, pos);
            return false;
        }
        // The head stays in the chain with its partial payload, so the next call reads the record
        // again from its start once more bytes have been appended.
        if (chain.size() - pos - kHeadBytes < size) break;
        out.push_back(Record{type, be32(chain, pos + 1), chain.substr(pos + kHeadBytes, size), false});
        pos += kHeadBytes + size;
    }
    chain.erase(0, pos);
    return true;
}

// A unit is one record filled up to a whole block. A 20-byte payload makes 29 bytes, stored as 32,
// and the 3 left over pass the check for fewer than 16.
bool readUnit(const std::string& key, const std::string& unit, Record& out, std::string& error) {
    std::array<uint8_t, 16> iv{};
    std::string plain;
    if (!cbcDecrypt(key, unit, iv, plain)) {
        error = "key-frame unit does not decipher (" + std::to_string(unit.size()) + " bytes)";
        return false;
    }
    // The order matters: the first test makes the be32 read valid, and the second keeps the last
    // subtraction from wrapping.
    if (plain.size() < kHeadBytes || be32(plain, 5) > plain.size() - kHeadBytes ||
        plain.size() - kHeadBytes - be32(plain, 5) >= 16) {
        error = "key-frame unit does not hold one record";
        return false;
    }
    out = Record{static_cast<uint8_t>(plain[0]), be32(plain, 1), plain.substr(kHeadBytes, be32(plain, 5)), true};
    return true;
}

}  // namespace

// Replaces `plain` and moves `iv` on, so passing the same `iv` again continues the chain. The
// key's length picks the AES variant, and an empty cipher succeeds with `iv` unchanged.
bool cbcDecrypt(const std::string& key, const std::string& cipher, std::array<uint8_t, 16>& iv, std::string& plain) {
    const EVP_CIPHER* type = key.size() == 16   ? EVP_aes_128_cbc()
                             : key.size() == 24 ? EVP_aes_192_cbc()
                             : key.size() == 32 ? EVP_aes_256_cbc()
                                                : nullptr;
    if (!type || cipher.size() % 16 != 0) return false;
    plain.assign(cipher.size(), '\0');
    if (cipher.empty()) return true;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0;
    // Padding is off because the plaintext ends in zero fill; with it on, OpenSSL would hold back
    // the last block and the length check below would fail.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), type, nullptr, reinterpret_cast<const uint8_t*>(key.data()), iv.data()) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(plain.data()), &n,
                          reinterpret_cast<const uint8_t*>(cipher.data()), static_cast<int>(cipher.size())) != 1)
        return false;
    // In CBC the last cipher block is the IV of whatever follows.
    std::copy(cipher.end() - 16, cipher.end(), iv.begin());
    return static_cast<size_t>(n) == cipher.size();
}

bool parseHeaderBlock(const std::string& block, DecodedHeader& h) {
    if (block.size() < kHeaderBytes) return false;
    h.present = true;
    h.blockSize = block.size();
    for (int i = 0; i < 4; ++i) h.sign[i] = static_cast<uint8_t>(block[i]);
    h.videoCodecTag = be32(block, 4);
    h.width = be16(block, 8);
    h.height = be16(block, 10);
    h.audioCodecTag = be32(block, 12);
    h.channels = static_cast<uint8_t>(block[16]);
    h.sampleRate = be32(block, 17);
    h.timeScale = be16(block, 21);
    h.videoConfigSize = be16(block, 23);
    h.audioConfigSize = be16(block, 25);
    h.length = be16(block, 27);
    for (int i = 0; i < 70; ++i) {
        h.offsets[i] = be32(block, 29 + 4 * i);
        h.offsetSizes[i] = be32(block, 309 + 4 * i);
    }
    size_t at = kHeaderBytes;
    h.videoConfig = block.substr(std::min(at, block.size()), h.videoConfigSize);
    at += h.videoConfigSize;
    // substr throws when it starts past the end, which an oversized video config could cause; a
    // config that runs over the end is cut short instead.
    h.audioConfig = at < block.size() ? block.substr(at, h.audioConfigSize) : std::string();
    return true;
}

bool StreamDecoder::feed(const std::string& payload) {
    auto fail = [&](std::string why) {
        m_errors.push_back(std::move(why));
        return false;
    };
    if (payload.size() < 5) return fail("payload of " + std::to_string(payload.size()) + " bytes");
    uint32_t cameraId = be32(payload, 1);
    switch (static_cast<uint8_t>(payload[0])) {
    case 0x01: {
        DecodedHeader h;
        if (!parseHeaderBlock(payload.substr(5), h)) return fail("short header block");
        h.cameraId = cameraId;
        m_header = h;
        ++m_headers;
        return true;
    }
    case 0x02: {
        if (payload.size() < 9) return fail("short key-frame payload");
        // Done before the unit is read, so an unfinished previous group is recorded as an error
        // without rejecting this unit.
        closeChain();
        ++m_units;
        Record r;
        std::string error;
        if (!readUnit(m_key, payload.substr(9), r, error)) return fail(error);
        if (r.time != be32(payload, 5)) return fail("clear time differs from the unit's");
        m_records.push_back(std::move(r));
        m_inGroup = true;
        m_iv.fill(0);
        return true;
    }
    case 0x03: {
        ++m_runs;
        // The running IV is only known from a unit onwards.
        if (!m_inGroup) return fail("chain run before any key-frame unit");
        std::string plain;
        if (!cbcDecrypt(m_key, payload.substr(5), m_iv, plain)) return fail("chain run does not decipher");
        m_chain += plain;
        std::string error;
        // After a bad head the next record's start is unknown, so runs are refused until another
        // key-frame unit opens a group.
        if (!readRecords(m_chain, m_records, error)) {
            m_inGroup = false;
            m_chain.clear();
            return fail(error);
        }
        return true;
    }
    default: return fail("unknown payload kind");
    }
}

void StreamDecoder::closeChain() {
    // Between groups only the zero fill of the closing run may be left.
    if (!m_chain.empty() && (m_chain.size() >= 16 || !allZero(m_chain)))
        m_errors.push_back("group ended inside a record (" + std::to_string(m_chain.size()) + " bytes left)");
    m_chain.clear();
}

// Call after the last payload. A record cut off by the end of the stream is counted as a dropped
// tail, not as an error.
void StreamDecoder::finish() {
    if (!allZero(m_chain)) m_droppedTail = m_chain.size();
    m_chain.clear();
    m_inGroup = false;
}

StoredFile decodeStoredFile(const std::string& file, const std::string& serverKey, const std::string& cameraKey) {
    StoredFile out;
    if (file.size() < kStoredBlock) {
        out.errors.push_back("file shorter than its header block");
        return out;
    }
    std::array<uint8_t, 16> iv{};
    std::string plain;
    if (!cbcDecrypt(serverKey, file.substr(4, kStoredBlock - 4), iv, plain)) {
        out.errors.push_back("header block does not decipher");
        return out;
    }
    parseHeaderBlock(file.substr(0, 4) + plain, out.header);
    // `length` is the index of the last entry, not a count, so 69 is the highest the 70-entry
    // tables allow.
    if (out.header.length >= 70) {
        out.errors.push_back("index length " + std::to_string(out.header.length));
        return out;
    }
    std::vector<std::pair<uint64_t, uint64_t>> units;  // absolute position, size
    for (unsigned s = 0; s <= out.header.length; ++s) {
        // A zero offset marks a second without a unit, except in entry 0, whose unit may start
        // right after the header block.
        if (s != 0 && out.header.offsets[s] == 0) continue;
        uint64_t at = kStoredBlock + uint64_t{out.header.offsets[s]};
        uint64_t size = out.header.offsetSizes[s];
        // Units must lie inside the file in rising order without overlap, since the space between
        // two of them is taken as a chain below.
        if (at + size > file.size() || (!units.empty() && at < units.back().first + units.back().second)) {
            out.errors.push_back("index entry " + std::to_string(s) + " out of place");
            return out;
        }
        units.emplace_back(at, size);
        out.seconds.push_back(s);
    }
    for (size_t i = 0; i < units.size(); ++i) {
        Record r;
        std::string error;
        if (!readUnit(cameraKey, file.substr(units[i].first, units[i].second), r, error)) {
            out.errors.push_back(error);
            return out;
        }
        out.records.push_back(std::move(r));
        uint64_t from = units[i].first + units[i].second;
        // With a unit at 708 of 1600 bytes and the next at 5716, the chain is bytes 2308 to 5716:
        // 3408 bytes, or 213 blocks.
        uint64_t to = i + 1 < units.size() ? units[i + 1].first : file.size();
        std::string chain;
        std::array<uint8_t, 16> chainIv{};
        if (!cbcDecrypt(cameraKey, file.substr(from, to - from), chainIv, chain)) {
            out.errors.push_back("chain of second " + std::to_string(out.seconds[i]) + " is not whole blocks");
            return out;
        }
        if (!readRecords(chain, out.records, error)) {
            out.errors.push_back(error);
            return out;
        }
        // Only the last group may stop inside a record, as a file cut short does; earlier it is an
        // error, though decoding goes on.
        if (!allZero(chain)) {
            if (i + 1 < units.size()) out.errors.push_back("group ended inside a record");
            else out.droppedTailBytes = chain.size();
        }
    }
    return out;
}

// Adds no start codes: payloads are joined as they are, after the video config.
std::string exportAnnexB(const DecodedHeader& header, const std::vector<Record>& records) {
    std::string out = header.videoConfig;
    for (const Record& r : records)
        if (r.type == 0x80 || r.type == 0x82) out += r.payload;
    return out;
}

std::string exportAdts(const DecodedHeader& header, const std::vector<Record>& records) {
    const std::string& asc = header.audioConfig;
    if (asc.size() < 2) return {};
    // The config packs 5 bits of object type, 4 of frequency index and 4 of channels. Bytes 0x12
    // 0x10 give 2, 4 and 2: AAC-LC, 44100 Hz, stereo.
    unsigned objectType = static_cast<uint8_t>(asc[0]) >> 3;
    unsigned frequency = (static_cast<uint8_t>(asc[0]) & 7) << 1 | static_cast<uint8_t>(asc[1]) >> 7;
    unsigned channels = (static_cast<uint8_t>(asc[1]) >> 3) & 0xF;
    std::string out;
    for (const Record& r : records) {
        if (r.type != 0x81) continue;
        // The ADTS length counts its own 7-byte header and has 13 bits, enough for payloads up to
        // 8184 bytes.
        size_t length = r.payload.size() + 7;
        uint8_t adts[7] = {
            0xFF, 0xF1,  // sync word, MPEG-4, no CRC
            static_cast<uint8_t>(((objectType - 1) & 3) << 6 | (frequency & 0xF) << 2 | (channels >> 2 & 1)),
            static_cast<uint8_t>((channels & 3) << 6 | (length >> 11 & 3)),
            static_cast<uint8_t>(length >> 3 & 0xFF),
            static_cast<uint8_t>((length & 7) << 5 | 0x1F),
            0xFC,
        };
        out.append(reinterpret_cast<const char*>(adts), sizeof adts);
        out += r.payload;
    }
    return out;
}

}  // namespace streamtest
