/*
 * Looks codec tags up in both directions in FFmpeg's MOV and RIFF tables and gives a codec context
 * its configuration bytes.
 */
#include "core/stream/CodecTags.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace codectags {
namespace {
struct Tables {
    // The last entry is null, which ends the list for FFmpeg's lookups.
    const AVCodecTag* list[3];
};
Tables tables(bool video) {
    return video ? Tables{{avformat_get_mov_video_tags(), avformat_get_riff_video_tags(), nullptr}}
                 : Tables{{avformat_get_mov_audio_tags(), avformat_get_riff_audio_tags(), nullptr}};
}
}  // namespace

uint32_t tagOf(bool video, int codecId) {
    const Tables t = tables(video);
    return av_codec_get_tag(t.list, static_cast<AVCodecID>(codecId));
}

int codecIdOf(bool video, uint32_t tag) {
    const Tables t = tables(video);
    return static_cast<int>(av_codec_get_id(t.list, tag));
}

bool setConfig(AVCodecContext* codec, const std::string& config) {
    if (config.empty()) return true;
    // Pointer and size are cleared together first, so a failed allocation leaves an empty
    // configuration and no stale size.
    av_freep(&codec->extradata);
    codec->extradata_size = 0;
    // Zeroed memory covers the padding too, which FFmpeg's bitstream readers may run into.
    codec->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!codec->extradata) return false;
    std::memcpy(codec->extradata, config.data(), config.size());
    codec->extradata_size = static_cast<int>(config.size());
    return true;
}

}  // namespace codectags
