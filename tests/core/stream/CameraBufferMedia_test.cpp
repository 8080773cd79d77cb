// A real 1080p H.264 stream and AAC frames through the camera buffer: one producer thread
// against six reader threads; what each reader joined from its first key frame decodes in
// ffmpeg. Run under the thread sanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/stream/CameraServer.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace streamtest;

// An ADTS header for a raw frame of the buffer's audio (main profile, 8000 Hz, mono).
std::string adts(const std::string& frame) {
    // The length field counts the seven header bytes too, and its 13 bits are spread over three
    // header bytes. A 200-byte frame gives 207: the top two bits are 0, the middle eight are 207
    // >> 3 = 25, and the low three are 7.
    const size_t length = frame.size() + 7;
    std::string header(7, '\0');
    header[0] = '\xFF';
    header[1] = '\xF1';
    header[2] = static_cast<char>((0 << 6) | (11 << 2));  // profile Main, 8000 Hz
    header[3] = static_cast<char>((1 << 6) | ((length >> 11) & 3));
    header[4] = static_cast<char>((length >> 3) & 0xFF);
    header[5] = static_cast<char>(((length & 7) << 5) | 0x1F);
    header[6] = '\xFC';
    return header + frame;
}

class CameraBufferMedia : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = std::make_unique<ScratchDir>();
        std::string err;
        // One run writes both samples. Ten pictures a second with -g 5 and no scene cuts put a key
        // frame at every fifth picture, and repeat-headers=1 puts the parameter sets in front of
        // each, so a reader can start decoding at any of them.
        const int rc = runProgram(
            "ffmpeg",
            {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=10:duration=2",
             "-f", "lavfi", "-i", "aevalsrc=0.3*sin(2*PI*440*t):s=8000:d=2", "-map", "0:v", "-c:v", "libx264",
             "-preset", "ultrafast", "-g", "5", "-bf", "0", "-b:v", "4M", "-x264-params",
             "aud=1:repeat-headers=1:scenecut=0", "-f", "h264", *dir / "in.h264", "-map", "1:a", "-c:a", "aac",
             "-profile:a", "aac_main", "-f", "adts", *dir / "in.aac"},
            nullptr, &err);
        ASSERT_EQ(rc, 0) << err;
        video = splitAnnexB(readWholeFile(*dir / "in.h264"));
        audio = splitAdts(readWholeFile(*dir / "in.aac"));
    }
    static void TearDownTestSuite() { dir.reset(); }
    void SetUp() override { CameraServer::Destory(); }
    void TearDown() override { CameraServer::Destory(); }

    static std::unique_ptr<ScratchDir> dir;
    static AnnexBSample video;
    static AdtsSample audio;
};
std::unique_ptr<ScratchDir> CameraBufferMedia::dir;
AnnexBSample CameraBufferMedia::video;
AdtsSample CameraBufferMedia::audio;

TEST_F(CameraBufferMedia, ParameterSetsComeFromTheFilesKeyFrame) {
    CameraServer* server = CameraServer::getInstance(0, 0x200000);
    server->remoteServerConnect();
    const int user = server->startRemoteGetData();
    const std::string key = withoutDelimiter(video.frames.at(0));
    // The explicit length 5 is needed because the literal starts with NUL bytes. 0x67 is the NAL
    // header of a sequence parameter set, so nothing may precede the sets once the delimiter is
    // off.
    ASSERT_EQ(key.substr(0, 5), std::string("\0\0\0\x01\x67", 5));
    server->videoFeed2(reinterpret_cast<const uint8_t*>(key.data()), key.size(), true, true);
    std::vector<uint8_t> extra(1024);
    const int n = server->getVideoExtraData(1, user, extra.data(), extra.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(extra.data()), static_cast<size_t>(n)), video.config);
    std::vector<uint8_t> head(708);
    // The block is 589 fixed bytes, then the parameter sets with their start codes, then the
    // two-byte audio configuration. With 708 bytes of room the sets may take at most 117; longer
    // ones would give 0.
    EXPECT_EQ(server->getPacketHead(1, user, head.data(), head.size()), static_cast<int>(589 + video.config.size() + 2));
}

TEST_F(CameraBufferMedia, SixReadersEachGetADecodableStream) {
    // In bits this is 00001 1011 0001 000: object type 1 (Main), frequency index 11 (8000 Hz), one
    // channel. adts() writes the same values into its headers, so audio encoded otherwise would
    // not match them.
    ASSERT_EQ(audio.audioSpecificConfig, std::string("\x0D\x88", 2));
    CameraServer* server = CameraServer::getInstance(0, 0x200000);
    server->motionBufferStart();
    server->remoteServerConnect();
    struct Reader {
        int slot = -1;
        int user = 0;
        std::string video;
        std::string audio;
        int records = 0;
    };
    // Sized once, before the threads start: each thread keeps a reference to its element, which a
    // growing vector would leave dangling.
    std::vector<Reader> readers(6);
    readers[0].slot = 0;
    readers[0].user = server->startRemote0GetData();
    readers[1].slot = 1;
    readers[1].user = server->startRemoteGetData();
    for (size_t i = 2; i < readers.size(); ++i) readers[i].user = server->startGetData(&readers[i].slot);

    std::atomic<bool> produced{false};
    std::vector<std::thread> threads;
    for (Reader& reader : readers) {
        threads.emplace_back([&server, &produced, &reader] {
            std::vector<uint8_t> data(CAMERABUFFERSIZE);
            PacketHeader header{};
            bool keySeen = false;
            for (;;) {
                // The flag is read before the buffer. Were it read after an empty read, the
                // producer could store its last frames and set the flag in between, and the reader
                // would leave without them.
                const bool last = produced.load();
                const int got = server->getData(reader.slot, reader.user, &header, data.data(), data.size());
                if (got < 0) return;
                if (got == 0) {
                    if (last) return;
                    std::this_thread::yield();
                    continue;
                }
                ++reader.records;
                keySeen = keySeen || header.type == kCameraKeyFrame;
                // Records before the first key frame, audio included, are counted but left out of
                // the output, since video without its key frame does not decode.
                if (!keySeen) continue;
                const std::string payload(reinterpret_cast<char*>(data.data()), header.size);
                if (header.type == kCameraAudioFrame)
                    reader.audio += adts(payload);
                else
                    reader.video += payload;
            }
        });
    }

    // Frames in time order: video every 100 ms, audio every 128 ms; each unit goes to the main
    // stream (slots 0 and 1) and the other (the local readers).
    size_t a = 0;
    for (size_t v = 0; v < video.frames.size(); ++v) {
        // The products are the frames' times in ms. At v = 0 no audio is due, so the key frame
        // goes in first; at v = 1 audio frame 0 is due (0 < 100), while frame 1 (128) has to wait
        // for v = 2.
        while (a < audio.frames.size() && a * 128 < v * 100) {
            server->audioFeed(reinterpret_cast<const uint8_t*>(audio.frames[a].data()), audio.frames[a].size());
            ++a;
        }
        const std::string unit = withoutDelimiter(video.frames[v]);
        for (bool mainStream : {true, false})
            server->videoFeed2(reinterpret_cast<const uint8_t*>(unit.data()), unit.size(), video.keyFrames[v],
                               mainStream);
        std::this_thread::yield();
    }
    produced = true;
    // Joining comes before the checks, which read the readers' strings and counters without a
    // lock.
    for (std::thread& t : threads) t.join();

    for (size_t i = 0; i < readers.size(); ++i) {
        const Reader& reader = readers[i];
        SCOPED_TRACE("reader " + std::to_string(i) + " in slot " + std::to_string(reader.slot));
        EXPECT_EQ(reader.slot, static_cast<int>(i));
        ASSERT_FALSE(reader.video.empty());
        EXPECT_GE(reader.records, 5);
        EXPECT_EQ(reader.video.substr(0, 5), std::string("\0\0\0\x01\x67", 5));
        const std::string videoFile = *dir / ("out" + std::to_string(i) + ".h264");
        writeWholeFile(videoFile, reader.video);
        std::string err;
        EXPECT_EQ(runProgram("ffmpeg", {"-v", "error", "-f", "h264", "-i", videoFile, "-f", "null", "-"}, nullptr, &err), 0);
        // ffmpeg can exit with 0 after reporting decoding errors, so its error output has to be
        // empty as well.
        EXPECT_EQ(err, "");
        if (!reader.audio.empty()) {
            const std::string audioFile = *dir / ("out" + std::to_string(i) + ".aac");
            writeWholeFile(audioFile, reader.audio);
            EXPECT_EQ(runProgram("ffmpeg", {"-v", "error", "-f", "aac", "-i", audioFile, "-f", "null", "-"}, nullptr, &err),
                      0);
            EXPECT_EQ(err, "");
        }
    }
}

}  // namespace
