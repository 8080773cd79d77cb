#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/stream/StreamAudioDetector.h"

extern "C" {
struct AVChannelLayout;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
}

// The loud-sound detector of one camera stream, fed by its stream client's thread: it
// decodes the stream's audio, converts it to 16 kHz mono float, and watches each decoded
// frame's loudness against a baseline (the mean of each block of 21 audible frames). A frame
// above 20 dB and more than 20 % above the baseline starts a 3 s recording, queued as one
// sound (CacheDB::addAISound, 192,000 bytes) for the detection worker. Owned and used by
// one stream thread; the level and the counters may be read from any thread.
class AudioDetector : public StreamAudioDetector {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kClipBytes = 192000;      // 48,000 float samples: 3 s
    static constexpr int kCaptureBytes = 256000;   // the clip and what one frame may carry past it
    static constexpr int kWorkSamples = 32000;     // the resampler's output room
    static constexpr double kNoBaseline = 10000.0;  // above any frame: nothing is found before a baseline

    explicit AudioDetector(uint32_t cameraId);
    ~AudioDetector() override;
    AudioDetector(const AudioDetector&) = delete;
    AudioDetector& operator=(const AudioDetector&) = delete;

    // `header` big-endian. False (logged, nothing kept) when the header's audio tag names no
    // codec, no decoder opens for it, or its resampler cannot be made.
    bool open(const t_VideoHeader& header, const std::string& audioConfig) override;
    // Decodes one packet and runs each decoded frame through `listen`; nothing when not open.
    // A packet the decoder refuses is logged and dropped.
    void detect(const t_VideoPacket& packet) override;
    // One frame of 16 kHz mono float samples: the loudness test while listening, else (and
    // when the test has just found a sound) the recording, queued once it holds 3 s.
    void listen(const float* samples, int count);

    // Loudness of a block of samples in dB on the 16-bit scale: each sample times 32,767,
    // rounded, its low 16 bits as a signed value (beyond ±1 it wraps); 10·log10 of the mean
    // square. Minus infinity for silence, not a number for no samples.
    static double volume(const float* samples, int count);

    bool isOpen() const { return m_bOpened; }
    bool hasResampler() const { return m_resampler != nullptr; }
    uint32_t cameraId() const { return m_iCameraId; }
    bool isCapturing() const { return m_bCapturing.load(); }
    double baseline() const { return m_dBaseline.load(); }
    // Loudness of the last decoded audio, dBFS; -100 before any.
    double lastLevel() const { return m_level.load(); }
    // Packets that decoded to samples.
    int decodedPackets() const { return m_decoded.load(); }
    // The samples of the last frame given to `listen` (the stream thread's view).
    const float* lastSamples(int* count) const {
        *count = m_lastCount;
        return m_lastSamples;
    }

    // Installs the factory of these detectors for the stream clients (the start root).
    static void install();

private:
    void release();
    bool makeResampler(const AVChannelLayout& layout, int format, int rate);
    void convert(const AVFrame* frame);

    const uint32_t m_iCameraId;
    bool m_bOpened = false;
    std::atomic<bool> m_bCapturing{false};
    std::unique_ptr<uint8_t[]> m_pCapture;
    std::unique_ptr<float[]> m_pWork;
    int m_iCaptured = 0;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_resampler = nullptr;
    int m_inFormat = -1, m_inRate = 0, m_inChannels = 0;  // what the resampler was made for
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    std::atomic<double> m_dBaseline{kNoBaseline};
    double m_dVolumeSum = 0;
    int m_iVolumeCount = 0;
    const float* m_lastSamples = nullptr;
    int m_lastCount = 0;
    std::atomic<double> m_level{-100.0};
    std::atomic<int> m_decoded{0};
};
