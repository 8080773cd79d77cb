/*
 * Converts between AAC's AudioSpecificConfig and ADTS framing, in both directions, on plain byte
 * buffers. Parsing a configuration runs a bit reader over it field by field and, for channel
 * configuration 0, copies the program config element through a bit writer into the state.
 * packet_add_adts() then uses that state for the packets of the pass and spends the element on the
 * first one it accepts, so calls on one state must follow stream order. The remaining functions
 * keep no state and pick their fields from fixed bit positions.
 */
#include "core/stream/AdtsContext.h"

#include <cstring>
#include <iterator>

namespace {

// A position in a fixed run of bits, never past its end.
class BitCursor {
public:
    explicit BitCursor(size_t bytes) : m_bits(bytes * 8) {}
    // Moves to the next byte boundary; false when that lies past the end.
    bool align() {
        // Rounds up to a multiple of 8: position 13 gives (13 + 7) / 8 * 8 = 16, and 16 stays 16.
        const size_t aligned = (m_pos + 7) / 8 * 8;
        if (aligned > m_bits) return false;
        m_pos = aligned;
        return true;
    }
    size_t bits() const { return m_pos; }

protected:
    // Each move is checked first, so m_pos stays at or below m_bits and this unsigned subtraction
    // cannot wrap.
    bool fits(unsigned count) const { return m_bits - m_pos >= count; }
    size_t m_bits;
    size_t m_pos = 0;
};

// Reads bits most significant first.
class BitReader : public BitCursor {
public:
    BitReader(const uint8_t* data, size_t size) : BitCursor(size), m_data(data) {}
    bool read(unsigned count, uint32_t& value) {
        // A refused read leaves both `value` and the position as they were.
        if (count > 32 || !fits(count)) return false;
        value = 0;
        for (unsigned i = 0; i < count; ++i, ++m_pos)
            value = (value << 1) | ((m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1u);
        return true;
    }

private:
    const uint8_t* m_data;
};

// Writes bits most significant first into a zeroed buffer.
class BitWriter : public BitCursor {
public:
    BitWriter(uint8_t* data, size_t size) : BitCursor(size), m_data(data) { std::memset(data, 0, size); }
    bool write(unsigned count, uint32_t value) {
        if (!fits(count)) return false;
        // The OR can only set bits, so 0 bits and the gaps left by align() rely on the zeroing in
        // the constructor.
        for (unsigned i = count; i-- > 0; ++m_pos)
            if ((value >> i) & 1u) m_data[m_pos / 8] |= static_cast<uint8_t>(0x80u >> (m_pos % 8));
        return true;
    }

private:
    uint8_t* m_data;
};

// Copies `count` bits and gives them back.
bool copyBits(BitReader& in, BitWriter& out, unsigned count, uint32_t& value) {
    return in.read(count, value) && out.write(count, value);
}

bool copyBits(BitReader& in, BitWriter& out, unsigned count) {
    uint32_t ignored = 0;
    return copyBits(in, out, count, ignored);
}

// The program config element, bit for bit; its length in bits from where the writer stood.
bool copyProgramConfig(BitReader& in, BitWriter& out) {
    uint32_t n = 0;
    // Entries counted by width: front, side, back and coupling entries take 5 bits each, LFE and
    // associated data entries 4.
    unsigned fiveBit = 0, fourBit = 0;
    if (!copyBits(in, out, 10)) return false;  // tag, object type, frequency index
    for (unsigned width : {4u, 4u, 4u}) {      // front, side, back
        if (!copyBits(in, out, width, n)) return false;
        fiveBit += n;
    }
    if (!copyBits(in, out, 2, n)) return false;  // LFE
    fourBit += n;
    if (!copyBits(in, out, 3, n)) return false;  // associated data
    fourBit += n;
    if (!copyBits(in, out, 4, n)) return false;  // coupling channels
    fiveBit += n;
    for (unsigned width : {4u, 4u, 3u}) {  // mono, stereo and matrix mixdown
        if (!copyBits(in, out, 1, n)) return false;
        if (n && !copyBits(in, out, width)) return false;
    }
    // The entries are copied without being interpreted, in steps that fit one read: three 5-bit
    // and one 4-bit entry make 19 bits, copied as 16 and then 3.
    for (unsigned bits = fiveBit * 5 + fourBit * 4; bits > 0;) {
        unsigned step = bits > 16 ? 16 : bits;
        if (!copyBits(in, out, step)) return false;
        bits -= step;
    }
    // The element can start at a different bit offset in the input than in the output, so each
    // side pads to its own byte boundary.
    if (!out.align() || !in.align()) return false;
    uint32_t comment = 0;
    if (!copyBits(in, out, 8, comment)) return false;
    for (; comment > 0; --comment)
        if (!copyBits(in, out, 8)) return false;
    return true;
}

// The 5-bit value 31 is an escape: six more bits follow and count from 32, so 11111 000010 gives
// type 34.
bool readObjectType(BitReader& in, uint32_t& type) {
    if (!in.read(5, type)) return false;
    if (type == 31) {
        uint32_t ext = 0;
        if (!in.read(6, ext)) return false;
        type = 32 + ext;
    }
    return true;
}

// Index 15 means that a 24-bit rate follows. It is read only to move past it, so that the next
// field starts at the right bit.
bool readFrequencyIndex(BitReader& in, uint32_t& index) {
    if (!in.read(4, index)) return false;
    uint32_t explicitRate = 0;
    return index != 15 || in.read(24, explicitRate);
}

}  // namespace

// Bytes 0x12 0x10 split into 00010 0100 0010 000: type 2, index 4, 2 channels and three clear
// flags, stored as objectType 1, sampleRateIndex 4 and channelConfig 2.
ADTSContext adts_parse_header(const std::string& config) {
    ADTSContext ctx;
    if (config.empty()) return ctx;
    BitReader in(reinterpret_cast<const uint8_t*>(config.data()), config.size());
    uint32_t type = 0, index = 0, channels = 0;
    if (!readObjectType(in, type) || !readFrequencyIndex(in, index) || !in.read(4, channels)) return ctx;
    // Explicit SBR or PS signalling: the core's object type follows the extension's rate.
    if (type == 5 || type == 29) {
        uint32_t extIndex = 0;
        if (!readFrequencyIndex(in, extIndex) || !readObjectType(in, type)) return ctx;
    }
    if (type < 1 || type > 4 || index == 15) return ctx;
    uint32_t frameLength = 0, dependsOnCore = 0, extension = 0;
    if (!in.read(1, frameLength) || !in.read(1, dependsOnCore) || !in.read(1, extension)) return ctx;
    if (frameLength || dependsOnCore || extension) return ctx;
    // Filled apart from `ctx`, so a failure while copying the element still returns a state that
    // is off, without half-written fields.
    ADTSContext parsed;
    parsed.objectType = static_cast<uint8_t>(type - 1);
    parsed.sampleRateIndex = static_cast<uint8_t>(index);
    parsed.channelConfig = static_cast<uint8_t>(channels);
    if (channels == 0) {
        // The longest element fits: 388 bits with the 3-bit id pad to 49 bytes, and the comment
        // adds a length byte and up to 255 bytes, 305 in all.
        BitWriter out(parsed.pce, sizeof parsed.pce);
        // The configuration holds the element without its id; inside an AAC frame it needs the id
        // 5 (binary 101) in front.
        if (!out.write(3, 5) || !copyProgramConfig(in, out)) return ctx;
        parsed.pceSize = out.bits() / 8;
    }
    parsed.write = true;
    return parsed;
}

bool packet_add_adts(ADTSContext& ctx, const uint8_t* data, size_t size, std::string& out) {
    out.clear();
    if (size == 0) return false;
    // Without an element the largest payload is 8191 - 7 = 8184 bytes. The test comes before the
    // element is spent, so a skipped first packet leaves it for the next one.
    if (ctx.write && ADTSContext::kHeaderBytes + ctx.pceSize + size > ADTSContext::kMaxFrameBytes) return false;
    if (ctx.write && ctx.pceSize > 0) {
        out.assign(reinterpret_cast<const char*>(ctx.pce), ctx.pceSize);
        ctx.pceSize = 0;
    }
    out.append(reinterpret_cast<const char*>(data), size);
    return true;
}

std::string adts_header(const std::string& config, uint64_t payloadLength) {
    if (config.size() < 2) return {};
    const auto c0 = static_cast<uint8_t>(config[0]), c1 = static_cast<uint8_t>(config[1]);
    const unsigned objectType = c0 >> 3;
    // For 0x12 0x10 the object type 2 becomes profile 1, with index 4 and 2 channels. A 100-byte
    // payload gives length 107 and the header FF F1 50 80 0D 7F FC.
    const unsigned profile = (objectType - 1) & 3;
    const unsigned index = (c0 & 7) << 1 | c1 >> 7;
    const unsigned channels = (c1 >> 3) & 7;
    const uint64_t length = payloadLength + 7;
    // The low five bits of the sixth byte and the top six of the last are the buffer fullness, all
    // ones for variable bit rate; the final two zero bits mean one raw data block.
    const uint8_t header[7] = {0xFF,
                               0xF1,
                               static_cast<uint8_t>(profile << 6 | index << 2 | channels >> 2),
                               static_cast<uint8_t>((channels & 3) << 6 | ((length >> 11) & 3)),
                               static_cast<uint8_t>((length >> 3) & 0xFF),
                               static_cast<uint8_t>((length & 7) << 5 | 0x1F),
                               0xFC};
    return std::string(reinterpret_cast<const char*>(header), sizeof header);
}

size_t adts_header_length(const uint8_t* data, size_t size) {
    if (size < 2 || data[0] != 0xFF || (data[1] & 0xF0) != 0xF0) return 0;
    const size_t header = (data[1] & 0x01) ? ADTSContext::kHeaderBytes : ADTSContext::kHeaderBytes + 2;
    // Strictly longer: a header with no payload behind it gives 0.
    return size > header ? header : 0;
}

namespace {

// The position is the sampling-frequency index, so the order is fixed; the array size is also the
// bound that rejects the indexes 13 to 15.
constexpr uint32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};

}  // namespace

std::string adts_audio_specific_config(const uint8_t* data, size_t size) {
    // The mask 0xF6 covers the low sync bits and the two layer bits; the MPEG version and CRC bits
    // may have either value.
    if (size < ADTSContext::kHeaderBytes || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) return {};
    const size_t header = (data[1] & 0x01) ? ADTSContext::kHeaderBytes : ADTSContext::kHeaderBytes + 2;
    if (size < header) return {};
    // Reverses adts_header(): 0x50 0x80 gives type 2, index 4 and 2 channels, packed below as 0x12
    // 0x10.
    const unsigned objectType = (data[2] >> 6) + 1u;
    const unsigned rateIndex = (data[2] >> 2) & 0x0F;
    const unsigned channels = (data[2] & 0x01u) << 2 | data[3] >> 6;
    const size_t frameLength = (data[3] & 0x03u) << 11 | static_cast<size_t>(data[4]) << 3 | data[5] >> 5;
    if (rateIndex >= std::size(kAacRates) || channels == 0 || frameLength < header) return {};
    const char config[2] = {static_cast<char>(objectType << 3 | rateIndex >> 1),
                            static_cast<char>((rateIndex & 1u) << 7 | channels << 3)};
    return std::string(config, 2);
}

AacFormat aac_format(const std::string& config) {
    if (config.size() < 2) return {};
    const auto* c = reinterpret_cast<const uint8_t*>(config.data());
    const unsigned rateIndex = (c[0] & 0x07u) << 1 | c[1] >> 7;
    const unsigned channels = (c[1] >> 3) & 0x0F;
    if (rateIndex >= std::size(kAacRates) || channels == 0 || channels > 7) return {};
    // Channel configurations 1 to 6 equal their channel count, but 7 stands for eight channels
    // (7.1).
    return {kAacRates[rateIndex], channels == 7 ? 8u : channels};
}
