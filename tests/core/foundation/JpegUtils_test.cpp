/*
 * Exercises the JPEG encoder and decoder on pictures made in memory. Most tests build a pixel
 * buffer, pass it through encode and then decode, and check the sides, byte count or colours of
 * the result. Those two helpers copy the returned malloc buffers into vectors and free them, so a
 * test body rarely owns raw memory. Other tests feed in damaged or oversized data, read the log
 * through LogCapture, and then run a good picture to show that a failure leaves nothing blocked.
 * The last test runs both directions from several threads at once.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "core/foundation/JpegUtils.h"
#include "tests/support/LogCapture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A smooth colour gradient, so that a round trip changes little.
Bytes gradient(int width, int height, int channels = 3) {
    // Widening the first factor makes the whole product size_t, so it is not computed in int.
    Bytes p(size_t(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* px = &p[(size_t(y) * width + x) * channels];
            // The ramp reaches 255 at the last column: for width 64, x = 63 gives 63 * 255 / 63.
            // The max keeps a picture one pixel wide from dividing by zero.
            px[0] = static_cast<unsigned char>(x * 255 / std::max(1, width - 1));
            px[1] = static_cast<unsigned char>(y * 255 / std::max(1, height - 1));
            px[2] = 128;
            if (channels == 4) px[3] = 255;
        }
    return p;
}

// A target side of 0 means "keep the source side", so plain encodes and scaled ones share this
// helper.
Bytes encode(const Bytes& pixels, int width, int height, bool fourByte = false, int targetWidth = 0,
             int targetHeight = 0) {
    unsigned char* out = nullptr;
    unsigned long length = 0;
    const bool ok = imageDataToJPGResize(pixels.data(), width, height, fourByte, targetWidth ? targetWidth : width,
                                         targetHeight ? targetHeight : height, &out, &length);
    EXPECT_TRUE(ok);
    // EXPECT_TRUE does not leave the function, so this copy also runs after a failed encode; a
    // null pointer with length 0 then gives an empty vector.
    Bytes jpeg(out, out + length);
    std::free(out);
    return jpeg;
}

struct Decoded {
    bool ok = false;
    Bytes pixels;
    bool bufferNull = true;
    unsigned long size = 0;
    int width = 0;
    int height = 0;
};

Decoded decode(const Bytes& jpeg, bool greyscale = false, int num = 1, int denom = 1) {
    Decoded d;
    unsigned char* out = reinterpret_cast<unsigned char*>(1);  // proves the output is cleared
    d.ok = JPGDecode(jpeg.data(), jpeg.size(), &out, &d.size, &d.width, &d.height, greyscale, num, denom);
    // Noted before the buffer is released, because free leaves the pointer value as it was.
    d.bufferNull = out == nullptr;
    if (out != nullptr) {
        d.pixels.assign(out, out + d.size);
        std::free(out);
    }
    return d;
}

// Average absolute difference per byte, on the 0 to 255 scale. Unequal sizes fail the test, but
// the loop still stops at the shorter buffer and stays in bounds.
double meanDifference(const Bytes& a, const Bytes& b) {
    EXPECT_EQ(a.size(), b.size());
    double sum = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0 : sum / double(a.size());
}

// A greyscale JPEG made directly with the library.
Bytes greyJpeg(int width, int height) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_compress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &out, &length);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    // jpeg_set_defaults derives the file's colour space from in_color_space, so that field has to
    // be set first; a grey input yields a file with one component.
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    Bytes row(size_t(width), 77);
    // jpeg_write_scanlines advances next_scanline, which ends the loop. The same flat row of 77
    // serves for the full height.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    // Finishing flushes the last bytes and stores the final pointer and length in out and length.
    // Destroying the compressor does not release that buffer, so it is still valid for the copy
    // below.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes jpeg(out, out + length);
    std::free(out);
    return jpeg;
}

// The contract of a failed decode: false, no buffer for the caller to free, and zero for the size
// and both sides.
void expectFailure(const Decoded& d) {
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(d.bufferNull);
    EXPECT_EQ(d.size, 0u);
    EXPECT_EQ(d.width, 0);
    EXPECT_EQ(d.height, 0);
}

TEST(JpegUtils, RoundTripKeepsSizeAndPicture) {
    const Bytes picture = gradient(64, 48);
    const Decoded d = decode(encode(picture, 64, 48));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 64);
    EXPECT_EQ(d.height, 48);
    EXPECT_EQ(d.size, 64u * 48 * 3);
    // JPEG is lossy, so the pixels are compared by mean difference and not for equality.
    EXPECT_LT(meanDifference(d.pixels, picture), 3.0);
}

TEST(JpegUtils, OutputIsBaselineYCbCr420AtQuality90) {
    const Bytes jpeg = encode(gradient(32, 32), 32, 32);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    // Reading the header is enough to fill in the sampling factors and tables; no pixels are
    // decoded before the destroy.
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    EXPECT_TRUE(cinfo.saw_JFIF_marker);
    EXPECT_FALSE(cinfo.progressive_mode);
    EXPECT_EQ(cinfo.num_components, 3);
    EXPECT_EQ(cinfo.jpeg_color_space, JCS_YCbCr);
    // 2 by 2 for the first component is the luminance side of 4:2:0, where chrominance has half
    // the resolution in both directions.
    EXPECT_EQ(cinfo.comp_info[0].h_samp_factor, 2);
    EXPECT_EQ(cinfo.comp_info[0].v_samp_factor, 2);
    // Quality 90 is 20 % of the standard tables: luminance 16 becomes 3, chrominance 17 becomes 3.
    ASSERT_NE(cinfo.quant_tbl_ptrs[0], nullptr);
    // With rounding, (16 * 20 + 50) / 100 = 3 and (17 * 20 + 50) / 100 = 3 in integer arithmetic.
    EXPECT_EQ(cinfo.quant_tbl_ptrs[0]->quantval[0], 3);
    EXPECT_EQ(cinfo.quant_tbl_ptrs[1]->quantval[0], 3);
    jpeg_destroy_decompress(&cinfo);
}

TEST(JpegUtils, FourBytePixelsEncodeTheirFirstThreeBytes) {
    const Bytes rgba = {10, 20, 30, 255, 40, 50, 60, 0};
    const Bytes rgb = {10, 20, 30, 40, 50, 60};
    // Comparing whole files shows that the fourth byte, 255 in one pixel and 0 in the other, has
    // no influence at all.
    EXPECT_EQ(encode(rgba, 2, 1, true), encode(rgb, 2, 1, false));
}

TEST(JpegUtils, ScalesA960x540FrameToItsTarget) {
    // Left half red, right half blue: the colours must stay on their sides.
    Bytes picture(960 * 540 * 4);
    for (size_t i = 0; i < 960 * 540; ++i) {
        // i % 960 is the column, so the colour edge lies at column 480 in each row.
        const bool left = i % 960 < 480;
        picture[i * 4] = left ? 220 : 0;
        picture[i * 4 + 2] = left ? 0 : 220;
        picture[i * 4 + 3] = 255;
    }
    const Decoded d = decode(encode(picture, 960, 540, true, 600, 338));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 600);
    EXPECT_EQ(d.height, 338);
    // Row 169 is half of 338. Columns 100 and 500 lie 200 pixels either side of the edge, which
    // scaling moves to column 300, so blur there cannot reach the samples.
    const unsigned char* left = &d.pixels[(169 * 600 + 100) * 3];
    const unsigned char* right = &d.pixels[(169 * 600 + 500) * 3];
    EXPECT_GT(left[0], 180);
    EXPECT_LT(left[2], 40);
    EXPECT_LT(right[0], 40);
    EXPECT_GT(right[2], 180);
}

struct AutoScale {
    int height;
    int denominator;
};

void PrintTo(const AutoScale& c, std::ostream* os) { *os << "height " << c.height << " over " << c.denominator; }

class JpegAutoScale : public testing::TestWithParam<AutoScale> {};

TEST_P(JpegAutoScale, ReducesByHeight) {
    const int height = GetParam().height;
    const int denom = GetParam().denominator;
    // With -1 and 0 as the scale the decoder picks the reduction itself from the picture's height.
    const Decoded d = decode(encode(gradient(40, height), 40, height), false, -1, 0);
    ASSERT_TRUE(d.ok);
    // Reduced sides round up: 641 over 2 is (641 + 1) / 2 = 321, and 2561 over 8 is 2568 / 8 =
    // 321.
    EXPECT_EQ(d.height, (height + denom - 1) / denom);
    EXPECT_EQ(d.width, (40 + denom - 1) / denom);
    EXPECT_EQ(d.size, unsigned(d.width * d.height * 3));
}

// The heights come in pairs around each step: 640, 1280 and 2560 are the last ones for 1, 2 and 4,
// and one row more moves to the next denominator.
INSTANTIATE_TEST_SUITE_P(JpegUtils, JpegAutoScale,
                         testing::Values(AutoScale{640, 1}, AutoScale{641, 2}, AutoScale{1280, 2}, AutoScale{1281, 4},
                                         AutoScale{2560, 4}, AutoScale{2561, 8}),
                         [](const auto& info) {
                             return "Height" + std::to_string(info.param.height) + "Over" +
                                    std::to_string(info.param.denominator);
                         });

TEST(JpegUtils, FullHdComesOutAt960x540) {
    // 1080 lies between 641 and 1280, so both sides are halved.
    const Decoded d = decode(encode(gradient(1920, 1080), 1920, 1080), false, -1, 0);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 960);
    EXPECT_EQ(d.height, 540);
}

TEST(JpegUtils, ExplicitScaleGoesToTheLibrary) {
    const Decoded d = decode(encode(gradient(64, 48), 64, 48), false, 1, 4);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 16);
    EXPECT_EQ(d.height, 12);
}

TEST(JpegUtils, GreyscaleFlagGivesOneBytePerPixel) {
    const Decoded d = decode(encode(gradient(30, 20), 30, 20), true);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.size, 30u * 20);
}

TEST(JpegUtils, GreyscaleJpegDecodesToOneComponent) {
    // The greyscale flag stays false here: the file's single component alone decides that there is
    // one byte per pixel.
    const Decoded d = decode(greyJpeg(24, 16));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 24);
    EXPECT_EQ(d.size, 24u * 16);
    EXPECT_NEAR(d.pixels[0], 77, 2);
}

// A fixed seed gives the same bytes on every run, so a failure can be repeated. The optional FF D8
// start marker lets the noise get past a check of the first two bytes.
Bytes randomBytes(size_t n, unsigned seed, bool withStartMarker) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(gen());
    if (withStartMarker && n >= 2) b[0] = 0xFF, b[1] = 0xD8;
    return b;
}

// `jpeg` with the size its frame header declares changed; the scan stays as it was.
Bytes declaring(Bytes jpeg, int width, int height) {
    for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xFF || jpeg[i + 1] != 0xC0) continue;
        // After FF C0 come two length bytes and one precision byte, then height and width, high
        // byte first. That puts height at offset 5 and width at 7; 65500 is written as FF DC.
        jpeg[i + 5] = static_cast<unsigned char>(height >> 8);
        jpeg[i + 6] = static_cast<unsigned char>(height);
        jpeg[i + 7] = static_cast<unsigned char>(width >> 8);
        jpeg[i + 8] = static_cast<unsigned char>(width);
        return jpeg;
    }
    ADD_FAILURE() << "no baseline frame header";
    return jpeg;
}

struct BadInput {
    const char* name;
    Bytes bytes;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// Both cuts end ahead of the picture data. The last two cases exceed kJpegMaxSide by one in a
// single direction while the other side stays true, so width and height must each be checked.
std::vector<BadInput> badInputs() {
    const Bytes good = encode(gradient(64, 48), 64, 48);
    return {
        {"Empty", {}},
        {"StartMarkerOnly", {0xFF, 0xD8}},
        {"NotAJpeg", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}},
        {"Random", randomBytes(4096, 1, false)},
        {"RandomAfterStartMarker", randomBytes(4096, 2, true)},
        {"CutInTheHeader", Bytes(good.begin(), good.begin() + 100)},
        {"CutInTheTables", Bytes(good.begin(), good.begin() + 300)},
        {"Declares65500Square", declaring(good, 65500, 65500)},
        {"DeclaresOneColumnTooWide", declaring(good, kJpegMaxSide + 1, 48)},
        {"DeclaresOneRowTooHigh", declaring(good, 64, kJpegMaxSide + 1)},
    };
}

class JpegBadInput : public testing::TestWithParam<BadInput> {};

// Bad data fails cleanly and leaves the next call working (the lock was released).
TEST_P(JpegBadInput, FailsAndTheNextCallWorks) {
    LogCapture logs;
    expectFailure(decode(GetParam().bytes));
    // The second pass covers greyscale output and the automatic scale, which must fail in the same
    // way.
    expectFailure(decode(GetParam().bytes, true, -1, 0));
    bool sawException = false;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    for (const auto& line : logs.lines()) sawException |= line.rfind("JPGDecode exception ", 0) == 0;
    EXPECT_TRUE(sawException);

    EXPECT_TRUE(decode(encode(gradient(8, 8), 8, 8)).ok);
}

INSTANTIATE_TEST_SUITE_P(JpegUtils, JpegBadInput, testing::ValuesIn(badInputs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegUtils, NullInputFails) {
    unsigned char* out = nullptr;
    // The outputs start at 1, so the zero checked below must have been written by the call.
    unsigned long size = 1;
    int width = 1, height = 1;
    EXPECT_FALSE(JPGDecode(nullptr, 0, &out, &size, &width, &height, false, -1, 0));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
}

// A scan cut short is damage the library skips: the picture comes back, its missing
// rows filled in.
TEST(JpegUtils, CutScanStillDecodes) {
    const Bytes good = encode(gradient(64, 48), 64, 48);
    const Decoded d = decode(Bytes(good.begin(), good.end() - 200));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 64);
    EXPECT_EQ(d.height, 48);
}

// The limit itself is a size a camera may send: decoded, its missing rows filled in.
TEST(JpegUtils, DeclaredSideAtTheLimitDecodes) {
    // Pairs with the case one column wider in badInputs, which fails: the limit is inclusive.
    const Decoded d = decode(declaring(encode(gradient(64, 48), 64, 48), kJpegMaxSide, 48));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, kJpegMaxSide);
    EXPECT_EQ(d.height, 48);
}

TEST(JpegUtils, EncoderFailuresReturnNothing) {
    LogCapture logs;
    // Non-null and non-zero starting values prove that a failed encode clears both outputs.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    unsigned long length = 1;
    // Wider than a JPEG can be: the library refuses while starting.
    const Bytes wide(70000 * 3, 1);
    EXPECT_FALSE(imageDataToJPG(wide.data(), 70000, 1, false, &out, &length));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(logs.lines().front().rfind("jpegErrorExit ", 0), 0u);
    // The log names imageDataToJPGResize although imageDataToJPG was called, so the plain call
    // goes through the resizing one. The library's own message comes first, the exception's last.
    EXPECT_EQ(logs.lines().back().rfind("imageDataToJPGResize exception ", 0), 0u);

    const Bytes small = gradient(4, 4);
    EXPECT_FALSE(imageDataToJPG(small.data(), 0, 4, false, &out, &length));
    // Passed directly, a target side of 0 is an error; only the encode helper gives it the meaning
    // "source size".
    EXPECT_FALSE(imageDataToJPGResize(small.data(), 4, 4, false, 0, 2, &out, &length));
    EXPECT_FALSE(imageDataToJPG(nullptr, 4, 4, false, &out, &length));
    EXPECT_EQ(out, nullptr);

    EXPECT_TRUE(decode(encode(small, 4, 4)).ok);
}

TEST(JpegUtils, LargeOutputGrowsItsBuffer) {
    // Noise compresses badly: the JPEG is far larger than the first output block.
    const Bytes noise = randomBytes(512 * 512 * 3, 5, false);
    const Bytes jpeg = encode(noise, 512, 512);
    EXPECT_GT(jpeg.size(), 200000u);
    const Decoded d = decode(jpeg);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 512);
}

TEST(JpegUtils, CallsFromManyThreads) {
    const Bytes picture = gradient(96, 64);
    const Bytes bad = randomBytes(512, 9, true);
    std::vector<std::thread> threads;
    // One slot per thread: each thread writes only its own counter, so no lock is needed, and the
    // main thread checks the totals after the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                unsigned char* jpeg = nullptr;
                unsigned long length = 0;
                if (!imageDataToJPGResize(picture.data(), 96, 64, false, 48, 32, &jpeg, &length)) ++failures[t];
                unsigned char* pixels = nullptr;
                unsigned long size = 0;
                int w = 0, h = 0;
                // A height of 32 is below the first reduction step, so the automatic scale keeps
                // the width at 48. Even-numbered threads ask for greyscale, so both output kinds
                // run side by side.
                if (!JPGDecode(jpeg, length, &pixels, &size, &w, &h, t % 2 == 0, -1, 0) || w != 48) ++failures[t];
                std::free(pixels);
                // pixels still holds the freed address here; a failed decode sets it to null and
                // hands over no buffer, so nothing is freed afterwards.
                if (JPGDecode(bad.data(), bad.size(), &pixels, &size, &w, &h, false, -1, 0)) ++failures[t];
                std::free(jpeg);
            }
        });
    for (auto& t : threads) t.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
