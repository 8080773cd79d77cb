// The loud-sound detector fed a camera's audio packets: any bytes as AAC (8 or 16 kHz mono)
// or 16-bit PCM (8 kHz mono, 16 kHz stereo), in packets of any length up to 64 KiB. The
// detector is primed with a quiet baseline first, so that loud input reaches the recording
// and the queue. Nothing may be read or written outside the buffers.
//
// Input: one byte choosing the stream, then packets, each a 2-byte big-endian length and
// its bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/detection/AudioDetector.h"
#include "core/stream/CodecTags.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

struct Stream {
    int codec;
    uint32_t rate;
    uint8_t channels;
    std::string config;
};

const Stream kStreams[] = {
    {AV_CODEC_ID_AAC, 8000, 1, std::string("\x15\x88", 2)},
    {AV_CODEC_ID_AAC, 16000, 1, std::string("\x14\x08", 2)},
    {AV_CODEC_ID_PCM_S16LE, 8000, 1, ""},
    {AV_CODEC_ID_PCM_S16LE, 16000, 2, ""},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Stream& stream = kStreams[data[0] % 4];
    t_VideoHeader header;
    header.audio_codec_tag = codectags::tagOf(false, stream.codec);
    header.channels = stream.channels;
    header.sample_rate = stream.rate;
    header.time_scale = 1000;
    header.audio_extradata_size = static_cast<uint16_t>(stream.config.size());
    prepareVideoHeader(header);
    AudioDetector detector(1);
    if (!detector.open(header, stream.config)) return 0;
    std::vector<float> quiet(1024, 100.0f / 32767);
    for (int i = 0; i < 21; ++i) detector.listen(quiet.data(), static_cast<int>(quiet.size()));

    size_t pos = 1;
    uint32_t time = 0;
    while (pos + 2 <= size) {
        const size_t length = std::min<size_t>((size_t(data[pos]) << 8 | data[pos + 1]), size - pos - 2);
        pos += 2;
        t_VideoPacket packet;
        packet.type = FRAME_TYPE_AUDIO;
        packet.time = time += 64;
        packet.size = static_cast<uint32_t>(length);
        packet.data = const_cast<uint8_t*>(data + pos);
        detector.detect(packet);
        pos += length;
    }
    return 0;
}
