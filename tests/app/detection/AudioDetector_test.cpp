// The IP cameras' sound detector: it opens for the header's audio codec and measures real
// AAC (a 440 Hz sine ffmpeg makes), and stays closed for a stream without audio or with a
// codec it cannot decode; the factory it installs makes it for the stream clients.

#include "app/detection/AudioDetector.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/stream/StreamAudioDetector.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"

namespace {

t_VideoHeader audioHeader(uint32_t tag, uint32_t rate, const std::string& config) {
    t_VideoHeader h;
    h.video_codec_tag = 0x31637661;
    h.audio_codec_tag = tag;
    h.channels = 1;
    h.sample_rate = rate;
    h.audio_extradata_size = static_cast<uint16_t>(config.size());
    prepareVideoHeader(h);
    return h;
}

TEST(AudioDetector, MeasuresRealAacAndStaysClosedWithoutDecodableAudio) {
    ScratchDir dir;
    std::string err;
    ASSERT_EQ(streamtest::makeH264AacSample(dir.path().string(), 1, 25, &err), 0) << err;
    std::ifstream in(dir.path().string() + "/in.aac", std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const streamtest::AdtsSample aac = streamtest::splitAdts(bytes.str());
    ASSERT_GT(aac.frames.size(), 10u);

    AudioDetector detector(12);
    ASSERT_TRUE(detector.open(audioHeader(0x6134706D, 16000, aac.audioSpecificConfig), aac.audioSpecificConfig));
    for (const std::string& frame : aac.frames) {
        t_VideoPacket packet;
        packet.type = FRAME_TYPE_AUDIO;
        packet.size = static_cast<uint32_t>(frame.size());
        packet.data = reinterpret_cast<uint8_t*>(const_cast<char*>(frame.data()));
        detector.detect(packet);
    }
    EXPECT_GT(detector.decodedPackets(), 5);
    // ffmpeg's sine source has amplitude 1/8: an RMS of about -21 dBFS.
    EXPECT_NEAR(detector.lastLevel(), -21.0, 3.0);

    AudioDetector silent(12);
    EXPECT_FALSE(silent.open(audioHeader(0, 0, ""), ""));
    t_VideoPacket nothing;
    silent.detect(nothing);  // not open: nothing happens
    EXPECT_EQ(silent.decodedPackets(), 0);
    AudioDetector unknown(12);
    EXPECT_FALSE(unknown.open(audioHeader(0x12345678, 8000, ""), ""));
}

TEST(AudioDetector, InstallsTheStreamClientsFactory) {
    AudioDetector::install();
    std::unique_ptr<StreamAudioDetector> made = StreamAudioDetector::make(33);
    StreamAudioDetector::installFactory(nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<AudioDetector*>(made.get())->cameraId(), 33u);
    EXPECT_EQ(StreamAudioDetector::make(33), nullptr);
}

}  // namespace
