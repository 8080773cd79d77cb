#pragma once

// An FFmpeg input with streams and no file behind it: a video stream of the codec asked for
// (stream 0, 1/90000) and, when asked, an audio stream (stream 1, 1/8000), for the code that
// reads an input's streams and packets.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct BareInput {
    explicit BareInput(AVCodecID videoCodec, AVCodecID audioCodec = AV_CODEC_ID_NONE) : ctx(avformat_alloc_context()) {
        add(AVMEDIA_TYPE_VIDEO, videoCodec, AVRational{1, 90000});
        if (audioCodec != AV_CODEC_ID_NONE) add(AVMEDIA_TYPE_AUDIO, audioCodec, AVRational{1, 8000});
    }
    ~BareInput() { avformat_free_context(ctx); }
    BareInput(const BareInput&) = delete;
    BareInput& operator=(const BareInput&) = delete;

    AVFormatContext* ctx;

private:
    void add(AVMediaType type, AVCodecID codec, AVRational timeBase) {
        AVStream* stream = avformat_new_stream(ctx, nullptr);
        stream->codecpar->codec_type = type;
        stream->codecpar->codec_id = codec;
        stream->time_base = timeBase;
    }
};
