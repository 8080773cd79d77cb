/*
 * Reads an RTSP stream on its own thread, decodes the video and shows it in step with its time
 * stamps. The controlling thread and the reader share the atomic running flag: start sets it, stop
 * clears it, and the reader clears it on most of its ways out. The reader passes each packet to
 * the decoder, then takes out the finished pictures, offers them to the hook and paces those that
 * carry a surface buffer. A separate global slot, guarded by a mutex, can hold one player for
 * JNA_camera_stop to end.
 */
#include "app/shell/RTSPPlayer.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "app/shell/CameraEntry.h"
#include "app/shell/VideoSurface.h"
#include "core/foundation/SystemClock.h"
#include "core/stream/RtspSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// The level is not looked at, so messages of all levels are printed. FFmpeg has one log callback
// for the whole process, so this affects its other users too.
void printLibraryLog(void*, int, const char* format, va_list args) {
    std::vfprintf(stdout, format, args);
    std::fflush(stdout);
}

AVPixelFormat answerSurfaceFormat(AVCodecContext*, const AVPixelFormat*) { return VideoSurface::pixelFormat(); }

int64_t wallMicros() {
    const timeval now = SystemClock::current().now();
    // Widened before the multiplication, which would overflow a 32-bit tv_sec.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

std::mutex& slotLock() {
    static std::mutex lock;
    return lock;
}

// To be touched only with slotLock held, as exchangeCameraPlayer does.
std::unique_ptr<RTSPPlayer>& slot() {
    static std::unique_ptr<RTSPPlayer> player;
    return player;
}

// Frees the decoder on each way out of run; freeing a null context does nothing.
struct CodecContext {
    AVCodecContext* ctx = nullptr;
    ~CodecContext() { avcodec_free_context(&ctx); }
};

struct Frame {
    AVFrame* frame = av_frame_alloc();
    ~Frame() { av_frame_free(&frame); }
};

}  // namespace

// With a first stamp of 1000000 and a picture at 1040000 the offset is 40000; if 15000 have passed
// since the first picture, the wait is 25000.
int64_t playerPaceDelayUs(int64_t frameUs, int64_t startStampUs, int64_t startWallUs, int64_t nowUs) {
    const int64_t offset = frameUs - startStampUs;
    const int64_t elapsed = nowUs - startWallUs;
    return offset >= elapsed ? offset - elapsed : 0;
}

// The former player is handed out rather than destroyed here, so joining its thread does not
// happen under the slot's mutex.
std::unique_ptr<RTSPPlayer> exchangeCameraPlayer(std::unique_ptr<RTSPPlayer> player) {
    std::lock_guard<std::mutex> lock(slotLock());
    slot().swap(player);
    return player;
}

void JNA_camera_stop() {
    std::unique_ptr<RTSPPlayer> player = exchangeCameraPlayer(nullptr);
    if (player) player->stop();
}

// The surface is kept as a bare pointer and not released here, so it must stay valid until the
// reader has been joined.
RTSPPlayer::RTSPPlayer(int cameraId, std::string url, void* surface)
    : cameraId(cameraId), url(std::move(url)), surface(surface) {}

RTSPPlayer::~RTSPPlayer() { stop(); }

void RTSPPlayer::start() {
    if (running.load()) return;
    // The flag is down but the thread object is still there: the reader ended by itself. Replacing
    // a thread that was not joined would terminate the program.
    if (thread) {
        thread->join();
        thread.reset();
    }
    // Set before the thread exists, since the reader's interrupt check would otherwise abort the
    // open at once.
    running = true;
    thread = std::make_unique<std::thread>([this] { run(); });
}

// The flag goes down before the join, or the reader would have no reason to leave its loop. Not to
// be called from the frame hook, which runs on the reader: a thread cannot join itself.
void RTSPPlayer::stop() {
    running = false;
    if (!thread) return;
    thread->join();
    thread.reset();
}

int RTSPPlayer::interrupt_cb(void* opaque) {
    const auto* player = static_cast<const RTSPPlayer*>(opaque);
    // A null player also answers 1, which aborts the blocking call.
    return player && player->running.load() ? 0 : 1;
}

void RTSPPlayer::run() {
    RtspSource source([this] { return interrupt_cb(this) == 0; });
    // After the source's one-time set-up, which silences the library.
    av_log_set_callback(printLibraryLog);
    // The address's login stays out of the output.
    const std::string shown = urlWithoutUserInfo(url);
    std::printf("RTSPPlayer: open URL %s \n", shown.c_str());

    RtspSource::Options options;
    options.socketTimeoutUs = 4000000;
    options.transports = {"tcp", "udp"};
    options.extra = {{"probesize", "38000"}};
    const int opened = source.open(url, options);
    if (opened != 0) {
        std::printf("RTSPPlayer: Failed to open URL %s,err:%d \n", shown.c_str(), opened);
        running = false;
        return;
    }
    if (source.findStreamInfo() < 0) {
        std::printf("RTSPPlayer: Failed to find stream\n");
        running = false;
        return;
    }

    AVFormatContext* input = source.context();
    int videoIndex = -1, audioIndex = -1, subtitleIndex = -1;
    // With several streams of one type the last one is used.
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        switch (input->streams[i]->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO: videoIndex = static_cast<int>(i); break;
            case AVMEDIA_TYPE_AUDIO: audioIndex = static_cast<int>(i); break;
            case AVMEDIA_TYPE_SUBTITLE: subtitleIndex = static_cast<int>(i); break;
            default: break;
        }
    }
    for (int index : {videoIndex, audioIndex, subtitleIndex}) {
        if (index >= 0) input->streams[index]->discard = AVDISCARD_NONE;
    }
    if (videoIndex < 0) {
        running = false;
        return;
    }
    AVStream* video = input->streams[videoIndex];
    const AVCodec* decoder = avcodec_find_decoder(video->codecpar->codec_id);
    if (!decoder) {
        source.close();
        running = false;
        std::printf("RTSPPlayer: pVCodec==NULL\n");
        return;
    }
    CodecContext codec;
    codec.ctx = avcodec_alloc_context3(decoder);
    if (!codec.ctx || avcodec_parameters_to_context(codec.ctx, video->codecpar) < 0) {
        running = false;
        return;
    }
    if (surface) {
        codec.ctx->get_format = answerSurfaceFormat;
        AVBufferRef* surfaceContext = VideoSurface::createContext();
        // No surface on this machine: both fail, and the decoder stays in software.
        VideoSurface::setUp(surfaceContext, surface);
        // The codec context takes over this reference and releases it when it is freed, so there
        // is no unref here.
        if (surfaceContext) codec.ctx->hw_device_ctx = surfaceContext;
        std::printf("RTSPPlayer: using - set surface!\n");
    }
    if (avcodec_open2(codec.ctx, decoder, nullptr) < 0) {
        std::printf("RTSPPlayer: avcodec_open2 failed\n");
        return;  // `running` stays set until stop
    }

    Java_setVideoSizeFromCpp(codec.ctx->width, codec.ctx->height);
    Frame frame;
    DemuxPacket packet;
    if (!frame.frame || !packet.packet) {
        running = false;
        return;
    }
    bool started = false;
    int64_t startWallUs = 0, startStampUs = 0;
    const AVRational timeBase = video->time_base;
    while (running.load()) {
        const int rc = source.read(packet.packet);
        if (rc == AVERROR(EAGAIN)) continue;
        if (rc < 0) {
            // The I/O context can be null, as FFmpeg's RTSP input does its own networking, hence
            // the test before avio_feof. Other read errors are retried until stop clears the flag.
            if (rc == AVERROR_EOF || (input->pb && avio_feof(input->pb))) break;
            continue;
        }
        if (packet.packet->stream_index != videoIndex) {
            // The continue skips the unref at the end of the loop, so the packet is released here.
            av_packet_unref(packet.packet);
            continue;
        }
        if (packet.packet->flags & AV_PKT_FLAG_KEY) std::printf("RTSPPlayer: frameFinished - key!\n");
        int result = avcodec_send_packet(codec.ctx, packet.packet);
        if (result < 0) std::fprintf(stderr, "RTSPPlayer: Error during decoding\n");
        // One packet may yield no picture or several, so the decoder is drained until it answers
        // EAGAIN, which asks for more input and is no error.
        while (result >= 0) {
            result = avcodec_receive_frame(codec.ctx, frame.frame);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
            if (result < 0) {
                std::fprintf(stderr, "RTSPPlayer: Error during decoding\n");
                break;
            }
            if (m_frameHook) m_frameHook(frame.frame);
            // Pictures decoded in software reach the hook but are neither paced nor shown.
            if (surface && VideoSurface::carriesSurfaceBuffer(frame.frame)) {
                // In a 1/90000 time base a stamp of 3600 becomes 40000 microseconds; a picture
                // without a stamp counts as 0.
                const int64_t frameUs = frame.frame->pts == AV_NOPTS_VALUE
                                            ? 0
                                            : av_rescale_q(frame.frame->pts, timeBase, AVRational{1, 1000000});
                // The first picture shown fixes both origins, stream time and wall time, from
                // which later waits are computed.
                if (!started) {
                    started = true;
                    startWallUs = wallMicros();
                    startStampUs = frameUs;
                }
                const int64_t waitUs = playerPaceDelayUs(frameUs, startStampUs, startWallUs, wallMicros());
                // Capped before the cast, because a longer wait would wrap to a short one in 32
                // bits.
                if (waitUs > 0) SystemClock::current().sleepMicros(static_cast<uint32_t>(std::min<int64_t>(waitUs, UINT32_MAX)));
                VideoSurface::releaseBuffer(frame.frame, surface);
                Java_camera_timestamp_feed(cameraId, static_cast<int>(SystemClock::current().now().tv_sec));
            }
            av_frame_unref(frame.frame);
        }
        av_packet_unref(packet.packet);
    }
    // Lets a later start see that this reader is done and join it.
    running = false;
}
