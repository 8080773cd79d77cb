#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The AAC framing state of one reading pass, made from the stream's AudioSpecificConfig.
// The hub sends raw AAC access units (no ADTS header); the state decides which packets are
// too large for an ADTS frame (skipped) and carries the program config element that the
// first packet of a pass takes in front of its payload when the channel configuration is 0.
struct ADTSContext {
    static constexpr size_t kMaxPceBytes = 320;
    // The largest ADTS frame, header included.
    static constexpr size_t kMaxFrameBytes = 8191;
    static constexpr size_t kHeaderBytes = 7;

    bool write = false;           // the configuration was accepted
    uint8_t objectType = 0;       // audio object type minus 1 (0 to 3)
    uint8_t sampleRateIndex = 0;  // sampling-frequency index (never 15)
    uint8_t channelConfig = 0;
    size_t pceSize = 0;           // bytes in pce; 0 once the first packet took them
    uint8_t pce[kMaxPceBytes] = {};
};

// Reads `config` (an AudioSpecificConfig) into a fresh state. Only bytes inside the
// configuration are read: a short or truncated one, an object type other than 1 to 4, an
// explicit frequency (index 15) or a GASpecificConfig flag set leaves the state off
// (`write` false), and packets then pass unchanged. Pure; any thread.
ADTSContext adts_parse_header(const std::string& config);

// The payload of one AAC packet into `out`. False (and `out` empty) for an empty packet and,
// with the state on, for one too large for an ADTS frame (the caller skips it). The first
// packet after an accepted configuration with a program config element carries the
// element's bytes in front of its payload; later ones do not.
bool packet_add_adts(ADTSContext& ctx, const uint8_t* data, size_t size, std::string& out);

// The 7-byte ADTS header of one raw AAC payload of `payloadLength` bytes (MPEG-4, no CRC,
// variable bit rate, one raw data block), its profile, rate and channels read from the first
// two bytes of `config` (an AudioSpecificConfig). Empty when `config` holds under 2 bytes.
// The frame length field keeps the low 13 bits of `payloadLength` + 7. Pure; any thread.
std::string adts_header(const std::string& config, uint64_t payloadLength);

// The length of the ADTS header in front of one stored AAC frame: 7, or 9 with its CRC, when
// the frame begins with the 12-bit sync word and is longer than the header; 0 otherwise (raw
// AAC, whose bytes must all be kept). Pure; any thread.
size_t adts_header_length(const uint8_t* data, size_t size);

// The AudioSpecificConfig (2 bytes: object type, sampling-frequency index, channel
// configuration) that the ADTS header at the start of `data` describes. Empty unless `data`
// holds the whole header (7 bytes, 9 with its CRC) with the sync word, layer 0, a frequency
// index of a listed rate (0 to 12), a channel configuration of 1 to 7 (0 leaves the layout to
// an element inside the frame) and a frame length not below the header. Only bytes inside
// `size` are read. Pure; any thread.
std::string adts_audio_specific_config(const uint8_t* data, size_t size);

// The sampling rate in Hz and the channel count that the first two bytes of an
// AudioSpecificConfig name; both 0 when it is shorter, its frequency index is not a listed
// rate (explicit rates included) or its channel configuration is 0 or above 7.
struct AacFormat {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
};
AacFormat aac_format(const std::string& config);
