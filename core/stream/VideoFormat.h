#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The hub's stream formats: the stream header, the header block that carries it with the
// codec configuration, the packet record with its 9-byte head, and the payloads of the
// camera-data frames (0x54) in which a stream travels to viewers. Every serialised form
// is big-endian. All functions are pure apart from the fill bytes and may be called from
// any thread.

// Capacity of the key-frame index of a header (`offsets` and `offset_sizes`).
constexpr int OFFSET_BLOCK = 70;

constexpr size_t kVideoHeaderBytes = 589;
// A header block is filled up to this size; a longer configuration makes it longer.
constexpr size_t kHeaderBlockBytes = 708;
constexpr size_t kVideoPacketHeadBytes = 9;
// Packet times count milliseconds; producers refuse a time above this.
constexpr uint32_t kMaxVideoPacketTime = 4200000000u;
// A packet head read from outside naming more payload than this is refused.
constexpr uint32_t kMaxVideoPacketBytes = 16u << 20;

// Packet kinds: bit 0 marks audio, bit 1 a key frame, bit 7 is always set.
enum : uint8_t {
    FRAME_TYPE_VIDEO = 0x80,
    FRAME_TYPE_AUDIO = 0x81,
    FRAME_TYPE_KEY = 0x82,
};

// First byte of a camera-data (0x54) payload.
enum : uint8_t {
    PACKET_TYPE_HEADER = 0x01,
    PACKET_TYPE_KEY_FRAME = 0x02,
    PACKET_TYPE_DATA = 0x03,
};

#pragma pack(push, 1)
// The stream header. A producer fills it in host order from all zero, prepares it once
// (prepareVideoHeader) and keeps it big-endian from then on. Stored files carry the same
// record with the key-frame index filled (`length` is the last indexed second).
struct t_VideoHeader {
    uint8_t sign[4] = {};
    uint32_t video_codec_tag = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t audio_codec_tag = 0;  // 0 without audio
    uint8_t channels = 0;
    uint32_t sample_rate = 0;
    uint16_t time_scale = 0;
    uint16_t video_extradata_size = 0;
    uint16_t audio_extradata_size = 0;  // 0 means the stream has no audio
    uint16_t length = 0;
    uint32_t offsets[OFFSET_BLOCK] = {};
    uint32_t offset_sizes[OFFSET_BLOCK] = {};
};

// One frame of a stream. Its serialised form is the 9-byte head (type, time, size) and
// the `size` bytes at `data`, which the packet does not own.
struct t_VideoPacket {
    uint8_t type = 0;
    uint32_t time = 0;
    uint32_t size = 0;
    uint8_t* data = nullptr;
};
#pragma pack(pop)

static_assert(sizeof(t_VideoHeader) == kVideoHeaderBytes, "the stream header is 589 bytes on the wire");
static_assert(offsetof(t_VideoHeader, channels) == 16 && offsetof(t_VideoHeader, time_scale) == 21 &&
                  offsetof(t_VideoHeader, length) == 27 && offsetof(t_VideoHeader, offsets) == 29 &&
                  offsetof(t_VideoHeader, offset_sizes) == 309,
              "field offsets of the stream header");
static_assert(sizeof(t_VideoPacket) == kVideoPacketHeadBytes + sizeof(uint8_t*));

// ---- byte order ----

// Prepares a host-order header for a stream: sign F1 00 02 00, time scale 1000 ms, an
// empty index, and every multi-byte field turned big-endian. Call it once per stream.
void prepareVideoHeader(t_VideoHeader& header);

// Turns a big-endian header back to host order in place, the index entries 0 to `length`
// (at most OFFSET_BLOCK of them) included. Returns 1.
int video_read_header(t_VideoHeader* header);

// Closes a header whose index was filled in host order: entries 0 to `length` (at most
// OFFSET_BLOCK) and then `length` itself turned big-endian. Returns 1.
int video_write_done(t_VideoHeader* header);

// Turns a received packet head (time and size big-endian) to host order and gives it a
// buffer of `size` bytes for the caller to fill; `data` points into the returned buffer,
// which the caller owns. A size above kMaxVideoPacketBytes gets no buffer: null is
// returned and `data` is null.
std::unique_ptr<uint8_t[]> video_read_packet(t_VideoPacket* packet);

// Turns a host-order packet's time and size big-endian in place (producers do this once
// the packet is accepted; its size field then reads in that order).
void videoPacketToWire(t_VideoPacket& packet);

// Whether a producer takes a packet of this time.
inline bool isVideoPacketTimeAccepted(uint32_t time) { return time <= kMaxVideoPacketTime; }

// ---- serialised forms ----

// The 589 bytes of a header as they are in memory (a prepared header gives its wire form).
std::string videoHeaderBytes(const t_VideoHeader& header);

// Appends a host-order packet's record: its 9-byte head big-endian and its payload.
void appendVideoPacketRecord(std::string& out, const t_VideoPacket& packet);
// Appends only the 9-byte head of that record.
void appendVideoPacketHead(std::string& out, const t_VideoPacket& packet);

// Appends bytes from a pseudo-random source until `out` holds `size` bytes; never cuts.
// Readers skip these bytes, so their values do not matter.
void appendFillBytes(std::string& out, size_t size);

// The header block: a prepared (big-endian) header, the video configuration, the audio
// configuration when the header's audio size is not 0, and fill up to 708 bytes. A longer
// configuration gives a longer block; nothing is cut.
std::string buildHeaderBlock(const t_VideoHeader& preparedHeader, const std::string& videoConfig,
                             const std::string& audioConfig);

// Camera-data (0x54) payloads; the camera id and time are host-order values.
std::string headerPayload(uint32_t cameraId, const std::string& headerBlock);
std::string keyFramePayload(uint32_t cameraId, uint32_t time, const std::string& keyFrameUnit);
std::string dataPayload(uint32_t cameraId, const std::string& chainRun);
// The same payloads built where the unit or run already lies, after room for the head:
// these write the head into the first kKeyFramePayloadHeadBytes or kDataPayloadHeadBytes
// bytes of `payload`.
constexpr size_t kDataPayloadHeadBytes = 5;
constexpr size_t kKeyFramePayloadHeadBytes = 9;
void writeKeyFramePayloadHead(std::string& payload, uint32_t cameraId, uint32_t time);
void writeDataPayloadHead(std::string& payload, uint32_t cameraId);
// The legacy P2P sender's header form: it names 708 even when the block is longer.
std::string p2pHeaderPayload(uint32_t cameraId, const std::string& headerBlock);
