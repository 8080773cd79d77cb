// The snapshot's key-frame decoder kept for its stream: opened again only when the codec, the
// size or the parameter sets change, each frame decoded as by a fresh decoder, and a codec
// that can decode at a reduced size decoding straight to the rows the snapshot needs.
#include "core/stream/KeyFrameDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/foundation/JpegUtils.h"
#include "tests/support/KeyFrames.h"
#include "tests/support/ScratchDir.h"

namespace {

constexpr uint32_t kAvc1 = 0x31637661;  // 'avc1'
constexpr uint32_t kJpeg = 0x6765706a;  // 'jpeg'

bool decode(KeyFrameDecoder& decoder, const std::string& bytes) {
    return decoder.decode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), true, 0);
}

TEST(KeyFrameDecoder, IsKeptForTheStreamAndOpenedAgainWhenItsParameterSetsChange) {
    ScratchDir dir;
    // B-frames: each decode drains the decoder, which must still take the next frame.
    const streamtest::KeyFrame small = streamtest::makeKeyFrame(dir.path().string(), 640, 480, 3);
    const streamtest::KeyFrame large = streamtest::makeKeyFrame(dir.path().string(), 1280, 720, 0);
    KeyFrameDecoder decoder;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(decoder.open(kAvc1, 640, 480, small.config, 360));
        ASSERT_TRUE(decode(decoder, small.bytes)) << "frame " << i;
        EXPECT_EQ(decoder.pictureWidth(), 640);
    }
    EXPECT_EQ(decoder.opens(), 1);
    std::string rgba;
    ASSERT_TRUE(decoder.toRgba(480, 360, rgba));
    EXPECT_EQ(rgba.size(), 480u * 360 * 4);

    ASSERT_TRUE(decoder.open(kAvc1, 1280, 720, large.config, 360));
    EXPECT_EQ(decoder.opens(), 2);
    ASSERT_TRUE(decode(decoder, large.bytes));
    EXPECT_EQ(decoder.pictureHeight(), 720);
    ASSERT_TRUE(decoder.toRgba(640, 360, rgba)) << "the scaler follows the new size";
    EXPECT_EQ(rgba.size(), 640u * 360 * 4);

    // A frame that does not decode leaves the decoder able to take the next one.
    EXPECT_FALSE(decode(decoder, std::string(4000, '\x5a')));
    EXPECT_TRUE(decode(decoder, large.bytes));
    EXPECT_EQ(decoder.opens(), 2);
}

// Without the loop filter the picture stays close to what a full decode scaled the same way
// gives, even where coarse quantising leaves the deblocking much to do.
TEST(KeyFrameDecoder, APictureWithoutTheLoopFilterStaysCloseToAFullDecode) {
    ScratchDir dir;
    const std::string file = dir.path().string() + "/coarse.h264";
    std::string err;
    ASSERT_EQ(streamtest::runProgram("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=size=1280x720:rate=15",
                                                "-vf", "noise=alls=6:allf=t", "-frames:v", "1", "-c:v", "libx264",
                                                "-pix_fmt", "yuv420p", "-x264-params", "qp=36", "-f", "h264", file},
                                     nullptr, &err),
              0)
        << err;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    KeyFrameDecoder decoder;
    ASSERT_TRUE(decoder.open(kAvc1, 1280, 720, streamtest::splitAnnexB(bytes).config, 360));
    ASSERT_TRUE(decode(decoder, bytes));
    std::string rgba;
    ASSERT_TRUE(decoder.toRgba(640, 360, rgba));

    const std::string reference = dir.path().string() + "/full.rgba";
    ASSERT_EQ(streamtest::runProgram("ffmpeg", {"-v", "error", "-y", "-i", file, "-vf", "scale=640:360:flags=bilinear",
                                                "-pix_fmt", "rgba", "-f", "rawvideo", reference},
                                     nullptr, &err),
              0)
        << err;
    std::ifstream full(reference, std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(full)), std::istreambuf_iterator<char>());
    ASSERT_EQ(expected.size(), rgba.size());
    double diff = 0;
    int worst = 0;
    for (size_t i = 0; i < rgba.size(); ++i) {
        if (i % 4 == 3) continue;  // alpha
        const int d = std::abs(int(static_cast<uint8_t>(rgba[i])) - int(static_cast<uint8_t>(expected[i])));
        diff += d;
        worst = std::max(worst, d);
    }
    EXPECT_LT(diff / (static_cast<double>(rgba.size()) * 3 / 4), 1.0);
    EXPECT_LT(worst, 60) << "no pixel moves as far as the motion threshold";
}

struct ReducedCase {
    const char* name;
    int width, height, minRows;
    int decodedWidth, decodedHeight;
};
void PrintTo(const ReducedCase& c, std::ostream* out) { *out << c.name; }

class ReducedSize : public ::testing::TestWithParam<ReducedCase> {};

// Motion JPEG decodes at a half, a quarter or an eighth of its size; H.264 always at its own.
TEST_P(ReducedSize, AMotionJpegFrameIsDecodedAtTheSmallestSizeWithTheRowsNeeded) {
    const ReducedCase& c = GetParam();
    std::vector<unsigned char> rgb(static_cast<size_t>(c.width) * c.height * 3, 120);
    unsigned char* jpeg = nullptr;
    unsigned long length = 0;
    ASSERT_TRUE(imageDataToJPG(rgb.data(), c.width, c.height, false, &jpeg, &length));
    const std::string bytes(reinterpret_cast<char*>(jpeg), length);
    std::free(jpeg);
    KeyFrameDecoder decoder;
    ASSERT_TRUE(decoder.open(kJpeg, c.width, c.height, "", c.minRows));
    ASSERT_TRUE(decode(decoder, bytes));
    EXPECT_EQ(decoder.pictureWidth(), c.decodedWidth);
    EXPECT_EQ(decoder.pictureHeight(), c.decodedHeight);
}

INSTANTIATE_TEST_SUITE_P(Table, ReducedSize,
                         ::testing::Values(ReducedCase{"HalfOf720", 1280, 720, 360, 640, 360},
                                           ReducedCase{"QuarterOf1440", 2560, 1440, 360, 640, 360},
                                           ReducedCase{"OwnSizeWhenHalfIsTooFew", 1280, 720, 361, 1280, 720},
                                           ReducedCase{"OwnSizeWithoutRowsAsked", 1280, 720, 0, 1280, 720}),
                         [](const ::testing::TestParamInfo<ReducedCase>& info) { return std::string(info.param.name); });

}  // namespace
