#include "app/shell/RtspStreamTest.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <memory>
#include <string>

#include "core/foundation/Log.h"

namespace {

struct CloseInput {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, CloseInput>;

struct FreeDictionary {
    void operator()(AVDictionary* options) const { av_dict_free(&options); }
};
using Options = std::unique_ptr<AVDictionary, FreeDictionary>;

// One try's options. FFmpeg 5.1 dropped "stimeout" (ignored without a word, so an open could
// hang): the socket time-out is "timeout". The address may come from a camera or the page,
// so only the network protocols of a camera stream are allowed (no file:, concat:, ...).
// Made fresh per try: an open takes the options it used out of the set.
Options tryOptions(const char* transport, int64_t timeoutMicros) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "timeout", std::to_string(timeoutMicros).c_str(), 0);
    av_dict_set(&options, "rtsp_transport", transport, 0);
    av_dict_set(&options, "protocol_whitelist", "rtsp,rtp,udp,tcp,tls", 0);
    return Options(options);
}

// The opened input, or null. A failed open frees the context itself.
Input open(const char* url, const char* transport, int64_t timeoutMicros) {
    Options options = tryOptions(transport, timeoutMicros);
    AVDictionary* used = options.release();
    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
        av_dict_free(&used);
        return nullptr;
    }
    const int result = avformat_open_input(&context, url, nullptr, &used);
    av_dict_free(&used);
    if (result < 0) return nullptr;
    return Input(context);
}

}  // namespace

int testRtspStream(const char* url, int* isH264, int* isAac16k, int64_t timeoutMicros) {
    if (isH264) *isH264 = 0;
    if (isAac16k) *isAac16k = 0;
    if (!url) return 1;
    avformat_network_init();
    Input input = open(url, "tcp", timeoutMicros);
    if (!input) input = open(url, "udp", timeoutMicros);
    if (!input) {
        log("testRtspStream: cannot open the stream");
        return 1;
    }
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        log("testRtspStream: no stream information");
        return 1;
    }
    AVCodecID video = AV_CODEC_ID_NONE;
    AVCodecID audio = AV_CODEC_ID_NONE;
    int audioRate = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* codec = input->streams[i]->codecpar;
        if (codec->codec_type == AVMEDIA_TYPE_VIDEO) video = codec->codec_id;
        if (codec->codec_type == AVMEDIA_TYPE_AUDIO) {
            audio = codec->codec_id;
            audioRate = codec->sample_rate;
        }
    }
    if (isH264 && video == AV_CODEC_ID_H264) *isH264 = 1;
    if (isAac16k && audio == AV_CODEC_ID_AAC && audioRate == 16000) *isAac16k = 1;
    return 0;
}

int JNA_test_rtsp_stream(const char* url, int* isH264, int* isAac16k) {
    return testRtspStream(url, isH264, isAac16k, kRtspTestTimeoutMicros);
}
