// A real H.264 + AAC camera stream recorded through the store, played back to the peer
// manager's stand-in, joined as a viewer joins the items, and judged by the test decoder
// and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/stream/VideoGroupCipher.h"
#include "tests/core/storage/PlaybackFixture.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/StreamProducer.h"

namespace {

using namespace streamtest;

class PlaybackMedia : public PlaybackOnStore {
protected:
    static void SetUpTestSuite() {
        sample = std::make_unique<ScratchDir>();
        // A key frame every second: 4 s of 320x240 at 25 fps and 16 kHz mono AAC.
        std::string err;
        int rc = makeH264AacSample(sample->path().string(), 4, 25, &err);
        ASSERT_EQ(rc, 0) << err;
    }
    static void TearDownTestSuite() { sample.reset(); }
    static std::unique_ptr<ScratchDir> sample;

    // The camera's frames in time order, each key frame starting a group.
    static std::vector<TestPacket> cameraStream(const AnnexBSample& video, const AdtsSample& audio) {
        std::vector<TestPacket> packets = cameraPackets(video, audio);
        for (TestPacket& p : packets) p.groupStart = p.type == FRAME_TYPE_KEY;
        return packets;
    }

    // Records the stream into the store as the stream clients do: key-frame units, and
    // the chain of each group in runs. The name of the kept clip.
    std::string record(t_VideoHeader header, const std::string& config, std::vector<TestPacket>& stream) {
        const int64_t t0 = m_clock.now().tv_sec;
        VideoGroupCipher cipher([] { return recordingtest::kCameraKey; },
                                [this](const std::string& run) {
                                    store()->appendCacheFile(kCamera, false, 0, run, 0);
                                    return true;
                                });
        prepareVideoHeader(header);
        EXPECT_TRUE(store()->createCacheFile(kCamera, header, config));
        for (TestPacket& p : stream) {
            if (p.groupStart)
                EXPECT_TRUE(store()->appendCacheFile(kCamera, true, p.time, cipher.keyFrameUnit(p.packet()), 0));
            else
                cipher.pushPacket(p.packet());
        }
        cipher.resetIV();
        store()->saveCacheToLocalStorage(kCamera, false);
        store()->clearCache(kCamera);
        return nameAt(kCamera, t0);
    }

    ScratchDir m_out;
};

std::unique_ptr<ScratchDir> PlaybackMedia::sample;

TEST_F(PlaybackMedia, JoinedItemsAreThePacketArea_AndDecodeWithoutError) {
    AnnexBSample video = splitAnnexB(recordingtest::readFile(*sample / "in.h264"));
    AdtsSample audio = splitAdts(recordingtest::readFile(*sample / "in.aac"));
    ASSERT_EQ(video.frames.size(), 100u);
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
    const std::string clip = record(h, video.config + audio.audioSpecificConfig, stream);
    ASSERT_TRUE(onDisk(clip));
    const std::string file = fileBytes(clip);

    play(kViewerA, clip);
    ASSERT_EQ(m_server.sessionCount(), 1u);
    drain();
    std::vector<playbacktest::Message> got = messages();
    ASSERT_GT(got.size(), 2u);
    ASSERT_EQ(got.front().command(), 5);
    EXPECT_EQ(got.back().errorInfo(), "list time out error");
    const std::string joined = joinedItems(kViewerA);
    ASSERT_EQ(joined, file.substr(kHeaderBlockBytes));

    // The viewer's side: the header block it got, then the joined items.
    StoredFile played = decodeStoredFile(got.front().binary + joined, recordingtest::kServerKey,
                                         recordingtest::kCameraKey);
    ASSERT_TRUE(played.errors.empty()) << played.errors.front();
    EXPECT_EQ(played.seconds, (std::vector<unsigned>{0, 1, 2, 3}));
    std::vector<Record> sent;
    for (const TestPacket& p : stream) sent.push_back(p.record());
    EXPECT_TRUE(played.records == sent);

    const std::string h264 = m_out.write("played.h264", exportAnnexB(played.header, played.records));
    std::string err;
    EXPECT_EQ(runProgram("ffmpeg", {"-v", "error", "-i", h264, "-f", "null", "-"}, nullptr, &err), 0);
    EXPECT_EQ(err, "");
    std::string frames;
    EXPECT_EQ(runProgram("ffprobe", {"-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                                     "csv=p=0", h264},
                         &frames, &err),
              0);
    EXPECT_EQ(frames, "100\n");
}

}  // namespace
