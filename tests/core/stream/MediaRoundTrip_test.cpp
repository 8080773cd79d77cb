// A real H.264 + AAC stream through the hub's formats and group cipher, back through the
// test decoder, and judged by ffprobe and ffmpeg: the frames a viewer or a recording file
// gets are the camera's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StreamDecoder.h"
#include "tests/support/StreamProducer.h"

namespace {

using namespace streamtest;

const std::string kServerKey = "00112233445566778899aabbccddeeff";
const std::string kCameraKey = "0cc175b9c0f1b6a831c399e269772661";  // 32 characters: AES-256

class MediaRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sample = std::make_unique<ScratchDir>();
        // Key frames 1.2 s apart, so each starts a group; 3 s of 320x240 at 25 fps and
        // 16 kHz mono AAC.
        std::string err;
        int rc = makeH264AacSample(sample->path().string(), 3, 30, &err);
        ASSERT_EQ(rc, 0) << err;
    }
    static void TearDownTestSuite() { sample.reset(); }
    static std::unique_ptr<ScratchDir> sample;

    ScratchDir out;

    // The sample as a camera stream: frames in time order, key frames marked as the
    // stream client marks group starts.
    std::vector<TestPacket> cameraStream(const AnnexBSample& video, const AdtsSample& audio) {
        std::vector<TestPacket> packets = cameraPackets(video, audio);
        bool any = false;
        uint32_t last = 0;
        for (TestPacket& p : packets)
            if (p.type == FRAME_TYPE_KEY && (!any || (p.time - last > 1000 && p.time / 1000 != last / 1000))) {
                p.groupStart = true;
                any = true;
                last = p.time;
            }
        return packets;
    }

    // ffprobe's view of one exported file: codec and the figures asked for.
    std::string probe(const std::string& file, const std::string& entries, const std::string& count) {
        std::string text, err;
        EXPECT_EQ(runProgram("ffprobe", {"-v", "error", count, "-show_entries", "stream=" + entries, "-of",
                                         "csv=p=0", file},
                             &text, &err),
                  0)
            << err;
        text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
        return text;
    }

    void expectDecodesCleanly(const std::string& file) {
        std::string err;
        EXPECT_EQ(runProgram("ffmpeg", {"-v", "error", "-i", file, "-f", "null", "-"}, nullptr, &err), 0);
        EXPECT_EQ(err, "");
    }
};

std::unique_ptr<ScratchDir> MediaRoundTrip::sample;

TEST_F(MediaRoundTrip, ViewerAndRecordingFileGetTheCamerasFrames) {
    AnnexBSample video = splitAnnexB(readWholeFile(*sample / "in.h264"));
    AdtsSample audio = splitAdts(readWholeFile(*sample / "in.aac"));
    ASSERT_EQ(video.frames.size(), 75u);
    ASSERT_GT(audio.frames.size(), 40u);
    ASSERT_FALSE(video.config.empty());

    TestProducer producer(kCameraKey, 9);
    t_VideoHeader h;
    h.video_codec_tag = 0x31637661;
    h.width = 320;
    h.height = 240;
    h.audio_codec_tag = 0x6134706D;
    h.channels = 1;
    h.sample_rate = 16000;
    h.video_extradata_size = static_cast<uint16_t>(video.config.size());
    h.audio_extradata_size = static_cast<uint16_t>(audio.audioSpecificConfig.size());
    std::vector<TestPacket> stream = cameraStream(video, audio);
    producer.sendStream(h, video.config, audio.audioSpecificConfig, stream);

    StreamDecoder viewer(kCameraKey);
    viewer.feedAll(producer.payloads);
    ASSERT_TRUE(viewer.errors().empty()) << viewer.errors().front();
    EXPECT_EQ(viewer.keyFrameUnits(), 3u);
    EXPECT_EQ(viewer.header().width, 320);
    EXPECT_EQ(viewer.header().timeScale, 1000);
    ASSERT_TRUE(viewer.records() == producer.delivered);

    size_t videoFrames = 0, audioFrames = 0;
    for (const Record& r : viewer.records()) (r.type == FRAME_TYPE_AUDIO ? audioFrames : videoFrames)++;
    std::string h264 = out.write("out.h264", exportAnnexB(viewer.header(), viewer.records()));
    std::string aac = out.write("out.aac", exportAdts(viewer.header(), viewer.records()));
    EXPECT_EQ(probe(h264, "codec_name,width,height,nb_read_frames", "-count_frames"),
              "h264,320,240," + std::to_string(videoFrames));
    EXPECT_EQ(probe(aac, "codec_name,sample_rate,channels,nb_read_packets", "-count_packets"),
              "aac,16000,1," + std::to_string(audioFrames));
    expectDecodesCleanly(h264);
    expectDecodesCleanly(aac);

    // The recording file of the same stream exports the same bytes.
    StoredFile stored = decodeStoredFile(
        producer.file.finish(h, video.config + audio.audioSpecificConfig, kServerKey), kServerKey, kCameraKey);
    ASSERT_TRUE(stored.errors.empty()) << stored.errors.front();
    EXPECT_EQ(stored.seconds, (std::vector<unsigned>{0, 1, 2}));
    EXPECT_EQ(exportAnnexB(stored.header, stored.records), readWholeFile(h264));
    EXPECT_EQ(exportAdts(stored.header, stored.records), readWholeFile(aac));
}

}  // namespace
