/*
 * Reduces an opened FFmpeg input to one video and one audio stream, then turns its demuxer packets
 * into timed records. The selection runs once, and record compares each packet's stream index with
 * the chosen streams. The caller owns the ADTS state, the AAC buffer and the clock, and passes
 * them in again for every packet. Records borrow their payload from the packet or from the AAC
 * buffer.
 */
#include "core/stream/InputStreams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/stream/CodecTags.h"
#include "core/stream/PacketTiming.h"

namespace {
std::string bytesOf(const uint8_t* data, int size) {
    return data && size > 0 ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size))
                            : std::string();
}
}  // namespace

InputStreams InputStreams::of(const AVFormatContext* input) {
    InputStreams streams;
    if (!input) return streams;
    t_VideoHeader& header = streams.header;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            // A later stream of the same type overwrites an earlier one, so the configurations are
            // copied only after the loop, from the streams that remain.
            streams.video = stream;
            streams.videoCodec = par->codec_id;
            header.width = static_cast<uint16_t>(par->width);
            header.height = static_cast<uint16_t>(par->height);
            header.video_codec_tag = codectags::tagOf(true, par->codec_id);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            streams.audio = stream;
            streams.audioCodec = par->codec_id;
            header.audio_codec_tag = codectags::tagOf(false, par->codec_id);
            header.channels = static_cast<uint8_t>(par->ch_layout.nb_channels);
            header.sample_rate = static_cast<uint32_t>(par->sample_rate);
        }
    }
    if (streams.video)
        streams.videoConfig = bytesOf(streams.video->codecpar->extradata, streams.video->codecpar->extradata_size);
    if (streams.audio)
        streams.audioConfig = bytesOf(streams.audio->codecpar->extradata, streams.audio->codecpar->extradata_size);
    // The cast wraps above 65535 (65536 bytes become 0), which is why configsFit measures the
    // strings and not these fields.
    header.video_extradata_size = static_cast<uint16_t>(streams.videoConfig.size());
    header.audio_extradata_size = static_cast<uint16_t>(streams.audioConfig.size());
    return streams;
}

bool InputStreams::isAac() const { return audio && audioCodec == AV_CODEC_ID_AAC; }

bool InputStreams::isMotionJpeg() const { return video && videoCodec == AV_CODEC_ID_MJPEG; }

bool InputStreams::holdsNoPicture(const AVPacket& packet) const {
    if (!video || packet.stream_index != video->index || !packet.data || packet.size <= 0) return false;
    const bool h264 = videoCodec == AV_CODEC_ID_H264;
    if (!h264 && videoCodec != AV_CODEC_ID_HEVC) return false;
    // A delimiter is 2 or 3 bytes behind its start code: a longer packet has more in it.
    constexpr int kLongestDelimiters = 64;
    if (packet.size > kLongestDelimiters) return false;
    const uint8_t* p = packet.data;
    const int n = packet.size;
    int units = 0;
    // The bound keeps the byte behind the start code readable. H.264 bytes 00 00 00 01 09 F0:
    // index 0 is skipped as a leading zero, index 1 matches with type 9, and the loop ends at
    // index 4 with one unit.
    for (int i = 0; i + 3 < n;) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) {
            // Only zero bytes may stand between units (a four-byte start code's first).
            if (units == 0 && p[i] != 0) return false;
            ++i;
            continue;
        }
        const uint8_t head = p[i + 3];
        // H.264 keeps the type in the low five bits, H.265 in the six bits above the lowest: 0x46
        // >> 1 is 35, its delimiter.
        const int type = h264 ? (head & 0x1F) : ((head >> 1) & 0x3F);
        if (type != (h264 ? 9 : 35)) return false;
        ++units;
        // Moves past the start code only; the unit's remaining bytes are then skipped one by one,
        // allowed because units is no longer 0.
        i += 3;
    }
    // A packet with no start code, such as the length-prefixed 00 00 00 02 09 F0, counts no unit
    // and is therefore kept.
    return units > 0;
}

bool InputStreams::configsFit() const { return videoConfig.size() <= UINT16_MAX && audioConfig.size() <= UINT16_MAX; }

InputStreams::Kind InputStreams::record(const AVPacket& packet, ADTSContext& adts, std::string& aac,
                                        t_VideoPacket& out, StreamClock& clock, int64_t wallMs) const {
    const AVStream* stream = nullptr;
    out = t_VideoPacket{};
    out.size = static_cast<uint32_t>(packet.size);
    out.data = packet.data;
    if (video && packet.stream_index == video->index) {
        if (holdsNoPicture(packet)) return Kind::Dropped;
        stream = video;
        out.type = (packet.flags & AV_PKT_FLAG_KEY) != 0 ? FRAME_TYPE_KEY : FRAME_TYPE_VIDEO;
    } else if (audio && packet.stream_index == audio->index) {
        stream = audio;
        out.type = FRAME_TYPE_AUDIO;
        if (isAac()) {
            if (!packet_add_adts(adts, packet.data, static_cast<size_t>(packet.size), aac)) return Kind::Dropped;
            out.size = static_cast<uint32_t>(aac.size());
            out.data = reinterpret_cast<uint8_t*>(aac.data());
        }
    } else {
        return Kind::Dropped;
    }
    const int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (stamp == AV_NOPTS_VALUE) return Kind::Dropped;
    const AVRational base = stream->time_base;
    // With B-frames, presentation times jump back and forth while decoding times rise, so the
    // clock gets the decoding time as well. Either stamp stands in for the other when one is
    // absent.
    const int64_t order = packet.dts != AV_NOPTS_VALUE ? packet.dts : stamp;
    const int64_t time = clock.place(packet.stream_index, PacketTiming::rescaleMillis(order, base.num, base.den),
                                     PacketTiming::rescaleMillis(stamp, base.num, base.den), wallMs);
    // Keeps the low 32 bits, so the record's time wraps after about 49.7 days.
    out.time = static_cast<uint32_t>(time);
    return stream == video ? Kind::Video : Kind::Audio;
}
