#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/stream/StreamAudioDetector.h"

extern "C" {
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
}

// The sound detector of one IP camera, fed by its stream client's thread: a decoder for the
// stream header's audio codec and a resampler to float samples; each packet's loudness is
// measured. Owned and used by one stream thread; the level may be read from any thread.
class AudioDetector : public StreamAudioDetector {
public:
    explicit AudioDetector(uint32_t cameraId);
    ~AudioDetector() override;
    AudioDetector(const AudioDetector&) = delete;
    AudioDetector& operator=(const AudioDetector&) = delete;

    // `header` big-endian. False when the header names no audio or no decoder for it opens.
    bool open(const t_VideoHeader& header, const std::string& audioConfig) override;
    // Decodes one packet and measures it; nothing when not open or the data does not decode.
    void detect(const t_VideoPacket& packet) override;

    bool isOpen() const { return m_codec != nullptr; }
    uint32_t cameraId() const { return m_cameraId; }
    // Loudness of the last decoded audio, dBFS (RMS over all channels); -100 before any.
    double lastLevel() const { return m_level.load(); }
    // Packets that decoded to samples.
    int decodedPackets() const { return m_decoded.load(); }

    // Installs the factory of these detectors for the stream clients (the start root).
    static void install();

private:
    void measure(const AVFrame* frame);

    const uint32_t m_cameraId;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_resampler = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    std::vector<float> m_samples;
    std::atomic<double> m_level{-100.0};
    std::atomic<int> m_decoded{0};
};
