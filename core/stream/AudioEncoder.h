#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct AVCodecContext;
struct AVPacket;
struct AVFrame;

class AudioController;

// The hub camera's audio adapter: hands the board's AAC frames (8000 Hz mono, the camera
// buffer's fixed configuration, or ADTS) to the camera buffer and measures their loudness
// with FFmpeg's AAC decoder for the sound detector. Safe from any thread (the decoder is
// used under its own lock).
class AudioEncoder {
public:
    using VolumeSink = std::function<void(int volume)>;

    // `player`'s sound playback stops the measuring (the hub must not hear itself); `volumes`
    // gets each measured volume on the producer's thread. When FFmpeg has no working AAC
    // decoder the message goes to standard error and frames are still fed, never measured.
    AudioEncoder(AudioController* player, VolumeSink volumes);
    ~AudioEncoder();

    void start();
    void stopRun();
    bool isRunning();
    void SetupAudio(int setting);
    void initEncoder(int, int) {}

    // While running: the frame into the camera buffer, then (unless a sound plays) its
    // loudness to the volume sink. A frame that does not decode is skipped (message on
    // standard error); one that decodes to no samples reports nothing.
    void pushFrame(const uint8_t* data, unsigned length);
    // Decodes one frame to interleaved signed 16-bit samples in host order into `out` of
    // `capacity` bytes; `*outLength` is the bytes written (samples that do not fit are left
    // out). False when the frame does not decode.
    bool decordFrame(const uint8_t* in, unsigned length, uint8_t* out, unsigned* outLength, size_t capacity);

    // 10 x log10(sum of squares / count), truncated; none without samples, 0 for silence.
    static std::optional<int> loudness(uint64_t sumSquares, uint64_t count);

    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

private:
    struct ContextFree {
        void operator()(AVCodecContext* context) const;
    };
    struct PacketFree {
        void operator()(AVPacket* packet) const;
    };
    struct FrameFree {
        void operator()(AVFrame* frame) const;
    };
    // Sends one frame and hands each decoded sample, clamped and scaled to 16 bits, to
    // `sample` (samples in order, channels interleaved). The caller holds m_decoderLock.
    bool decode(const uint8_t* data, unsigned length, const std::function<void(int16_t)>& sample);

    AudioController* m_player;
    VolumeSink m_volumes;
    std::mutex m_lock;  // the audio setting
    int m_setting = -1;
    std::atomic<bool> m_running{true};
    std::mutex m_decoderLock;
    std::unique_ptr<AVCodecContext, ContextFree> m_context;
    std::unique_ptr<AVPacket, PacketFree> m_packet;
    std::unique_ptr<AVFrame, FrameFree> m_frame;
};
