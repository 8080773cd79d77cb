#include "core/stream/VideoFormat.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

constexpr uint8_t kStreamSign[4] = {0xF1, 0x00, 0x02, 0x00};

// Index entries that a header's `length` names, clamped to the arrays: a header read from
// outside may say anything.
int indexEntries(uint16_t hostLength) { return std::min<int>(hostLength + 1, OFFSET_BLOCK); }

void appendBe32(std::string& out, uint32_t value) {
    uint32_t be = htonl(value);
    out.append(reinterpret_cast<const char*>(&be), sizeof be);
}

std::string payloadPrefix(uint8_t kind, uint32_t cameraId, size_t rest) {
    std::string out;
    out.reserve(5 + rest);
    out.push_back(static_cast<char>(kind));
    appendBe32(out, cameraId);
    return out;
}

}  // namespace

void prepareVideoHeader(t_VideoHeader& header) {
    memcpy(header.sign, kStreamSign, sizeof kStreamSign);
    header.time_scale = htons(1000);
    header.length = 0;
    // The arrays sit unaligned in the packed record: cleared as bytes, never by reference.
    memset(reinterpret_cast<char*>(&header) + offsetof(t_VideoHeader, offsets), 0,
           sizeof header.offsets + sizeof header.offset_sizes);
    header.video_codec_tag = htonl(header.video_codec_tag);
    header.width = htons(header.width);
    header.height = htons(header.height);
    header.audio_codec_tag = htonl(header.audio_codec_tag);
    header.sample_rate = htonl(header.sample_rate);
    header.video_extradata_size = htons(header.video_extradata_size);
    header.audio_extradata_size = htons(header.audio_extradata_size);
}

int video_read_header(t_VideoHeader* header) {
    header->time_scale = ntohs(header->time_scale);
    header->video_codec_tag = ntohl(header->video_codec_tag);
    header->width = ntohs(header->width);
    header->height = ntohs(header->height);
    header->audio_codec_tag = ntohl(header->audio_codec_tag);
    header->sample_rate = ntohl(header->sample_rate);
    header->length = ntohs(header->length);
    header->video_extradata_size = ntohs(header->video_extradata_size);
    header->audio_extradata_size = ntohs(header->audio_extradata_size);
    for (int i = 0; i < indexEntries(header->length); ++i) {
        header->offsets[i] = ntohl(header->offsets[i]);
        header->offset_sizes[i] = ntohl(header->offset_sizes[i]);
    }
    return 1;
}

int video_write_done(t_VideoHeader* header) {
    for (int i = 0; i < indexEntries(header->length); ++i) {
        header->offsets[i] = htonl(header->offsets[i]);
        header->offset_sizes[i] = htonl(header->offset_sizes[i]);
    }
    header->length = htons(header->length);
    return 1;
}

std::unique_ptr<uint8_t[]> video_read_packet(t_VideoPacket* packet) {
    packet->time = ntohl(packet->time);
    packet->size = ntohl(packet->size);
    packet->data = nullptr;
    if (packet->size > kMaxVideoPacketBytes) return nullptr;
    auto buffer = std::make_unique<uint8_t[]>(packet->size);
    packet->data = buffer.get();
    return buffer;
}

void videoPacketToWire(t_VideoPacket& packet) {
    packet.time = htonl(packet.time);
    packet.size = htonl(packet.size);
}

std::string videoHeaderBytes(const t_VideoHeader& header) {
    return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

void appendVideoPacketHead(std::string& out, const t_VideoPacket& packet) {
    out.push_back(static_cast<char>(packet.type));
    appendBe32(out, packet.time);
    appendBe32(out, packet.size);
}

void appendVideoPacketRecord(std::string& out, const t_VideoPacket& packet) {
    appendVideoPacketHead(out, packet);
    if (packet.size > 0) out.append(reinterpret_cast<const char*>(packet.data), packet.size);
}

void appendFillBytes(std::string& out, size_t size) {
    // Fill needs no secrecy, only a cheap source that no other code shares.
    thread_local std::minstd_rand generator(std::random_device{}());
    while (out.size() < size) out.push_back(static_cast<char>(generator() & 0xFF));
}

std::string buildHeaderBlock(const t_VideoHeader& preparedHeader, const std::string& videoConfig,
                             const std::string& audioConfig) {
    std::string block;
    block.reserve(std::max(kHeaderBlockBytes, kVideoHeaderBytes + videoConfig.size() + audioConfig.size()));
    block = videoHeaderBytes(preparedHeader);
    block += videoConfig;
    if (ntohs(preparedHeader.audio_extradata_size) > 0) block += audioConfig;
    appendFillBytes(block, kHeaderBlockBytes);
    return block;
}

std::string headerPayload(uint32_t cameraId, const std::string& headerBlock) {
    return payloadPrefix(PACKET_TYPE_HEADER, cameraId, headerBlock.size()) + headerBlock;
}

std::string keyFramePayload(uint32_t cameraId, uint32_t time, const std::string& keyFrameUnit) {
    std::string out = payloadPrefix(PACKET_TYPE_KEY_FRAME, cameraId, 4 + keyFrameUnit.size());
    appendBe32(out, time);
    return out += keyFrameUnit;
}

std::string dataPayload(uint32_t cameraId, const std::string& chainRun) {
    return payloadPrefix(PACKET_TYPE_DATA, cameraId, chainRun.size()) + chainRun;
}

namespace {
void putBe32(std::string& out, size_t at, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out[at++] = static_cast<char>((value >> shift) & 0xFF);
}
}  // namespace

void writeKeyFramePayloadHead(std::string& payload, uint32_t cameraId, uint32_t time) {
    payload[0] = static_cast<char>(PACKET_TYPE_KEY_FRAME);
    putBe32(payload, 1, cameraId);
    putBe32(payload, 5, time);
}

void writeDataPayloadHead(std::string& payload, uint32_t cameraId) {
    payload[0] = static_cast<char>(PACKET_TYPE_DATA);
    putBe32(payload, 1, cameraId);
}

std::string p2pHeaderPayload(uint32_t cameraId, const std::string& headerBlock) {
    std::string out = payloadPrefix(PACKET_TYPE_HEADER, cameraId, 4 + headerBlock.size());
    appendBe32(out, static_cast<uint32_t>(kHeaderBlockBytes));
    return out += headerBlock;
}
