/*
 * Checks that JPEG headers are turned into the fields an RTP/JPEG sender needs, and that images it
 * can't carry are refused. Pictures come from three sources: the ffmpeg and cjpeg commands, the
 * project's own encoder, and headers put together byte by byte. They pass through parseCapturing,
 * which pairs the result code with the text on standard error, and the tests then read the
 * parser's public fields. Width and height are in blocks of 8 pixels throughout. The tool cases
 * need both commands installed.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/firmware/camera/JpegFrameParser.h"
#include "core/foundation/JpegUtils.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Hand-made JPEG headers, segment by segment.
struct JpegBuilder {
    Bytes bytes;

    JpegBuilder& raw(std::initializer_list<int> values) {
        for (int v : values) bytes.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    JpegBuilder& soi() { return raw({0xFF, 0xD8}); }
    JpegBuilder& eoi() { return raw({0xFF, 0xD9}); }
    // A segment whose length field counts `body` and itself.
    JpegBuilder& segment(int marker, const Bytes& body) {
        // The two extra bytes are the length field itself; the marker isn't counted. An 8-bit
        // table has a 65-byte body, so its length reads 67 and the segment takes 69 bytes.
        const size_t length = body.size() + 2;
        raw({0xFF, marker, static_cast<int>(length >> 8), static_cast<int>(length & 0xFF)});
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    // One table of `id`, 8-bit (64 bytes) or 16-bit (128 bytes), every byte `fill`.
    static Bytes table(int id, bool wide, unsigned char fill) {
        // The high half of the first byte gives the precision and the low half the id, so a 16-bit
        // table 1 starts with 0x11.
        Bytes body{static_cast<unsigned char>((wide ? 0x10 : 0x00) | id)};
        body.insert(body.end(), wide ? 128 : 64, fill);
        return body;
    }
    JpegBuilder& dqt(int id, bool wide = false, unsigned char fill = 1) { return segment(0xDB, table(id, wide, fill)); }
    JpegBuilder& sof(int width, int height, int luma = 0x22, int chroma = 0x11, int components = 3) {
        // The frame header puts height before width, both high byte first, and packs each sampling
        // as horizontal then vertical: 0x21 is 2 x 1. The components argument changes only the
        // count byte. Three entries are written regardless, so the OneComponent case keeps a
        // full-length segment and gets as far as the component check, unlike cjpeg's grayscale,
        // which fails on length.
        Bytes body{8, static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height),
                   static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width),
                   static_cast<unsigned char>(components)};
        const int sampling[3] = {luma, chroma, chroma};
        for (int c = 0; c < 3; ++c) body.insert(body.end(), {static_cast<unsigned char>(c + 1),
                                                             static_cast<unsigned char>(sampling[c]),
                                                             static_cast<unsigned char>(c == 0 ? 0 : 1)});
        return segment(0xC0, body);
    }
    JpegBuilder& dri(int interval) {
        return segment(0xDD, {static_cast<unsigned char>(interval >> 8), static_cast<unsigned char>(interval)});
    }
    // Ten body bytes are what a three-component scan header has, so the segment takes 14 bytes
    // with its marker and length. The contents are zeros because these tests depend only on its
    // size.
    JpegBuilder& sos() { return segment(0xDA, Bytes(10, 0)); }
    JpegBuilder& scan(size_t n) {
        // The filler must not be 0xFF, or the scan could be taken for a marker.
        bytes.insert(bytes.end(), n, 0x55);
        return *this;
    }
    // The common case: tables, a 640 x 480 frame, a scan.
    static JpegBuilder camera() {
        // Stops after the frame header, at 2 + 69 + 69 + 19 = 159 bytes, and leaves the scan
        // header to the caller. The cases that cut an image short rely on this size.
        JpegBuilder b;
        b.soi().dqt(0).dqt(1).sof(640, 480);
        return b;
    }
};

struct Parsed {
    int result;
    std::string errors;
};

Parsed parseCapturing(JpegFrameParser& parser, const Bytes& image) {
    testing::internal::CaptureStderr();
    const int result = parser.parse(image.data(), static_cast<uint32_t>(image.size()));
    return {result, testing::internal::GetCapturedStderr()};
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces make the end-of-stream iterator. A file that can't be opened gives an empty
    // vector, which the caller asserts against.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A colour gradient, so the encoders have something to code.
std::vector<unsigned char> gradient(int width, int height) {
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char* px = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            // The casts wrap at 256, so column 300 gets 44; the pattern repeats and no value has
            // to be clamped.
            px[0] = static_cast<unsigned char>(x);
            px[1] = static_cast<unsigned char>(y);
            px[2] = static_cast<unsigned char>(x + y);
        }
    return rgb;
}

Bytes encoderJpeg(int width, int height) {
    const std::vector<unsigned char> rgb = gradient(width, height);
    unsigned char* out = nullptr;
    unsigned long length = 0;
    if (!imageDataToJPG(rgb.data(), width, height, false, &out, &length)) return {};
    Bytes jpeg(out, out + length);
    // The encoder hands over a buffer that the caller must release with free, so its bytes are
    // copied out first.
    std::free(out);
    return jpeg;
}

// ---- JPEGs made by outside tools -------------------------------------------------------

struct ToolCase {
    const char* name;
    const char* command;  // {in} is a 640 x 480 PPM, {out} the JPEG to write
    int result;
    int type;
    int restart;
    // An empty text is found at position 0 of any string, so rows with "" accept whatever was
    // printed.
    const char* error;  // a text standard error must hold, or ""
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class ToolJpegs : public testing::TestWithParam<ToolCase> {};

TEST_P(ToolJpegs, ParseAsTheirHeadersSayAndAgreeWithTheDecoder) {
    const ToolCase& c = GetParam();
    // The case name keeps each row's files apart from those of the others.
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / ("jpegparser-" + std::string(c.name));
    std::filesystem::create_directories(dir);
    const std::filesystem::path in = dir / "in.ppm";
    const std::filesystem::path out = dir / "out.jpg";
    {
        // The stream sits in its own block so that it is flushed and closed before the tool reads
        // the file.
        std::ofstream ppm(in, std::ios::binary);
        ppm << "P6\n640 480\n255\n";
        const std::vector<unsigned char> rgb = gradient(640, 480);
        ppm.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    }
    std::string command = c.command;
    // The numbers are the lengths of the placeholders. Each one is searched for just before it is
    // replaced, so they may stand in either order, as in the cjpeg commands; a command that lacks
    // one would make replace throw.
    command.replace(command.find("{in}"), 4, in.string());
    command.replace(command.find("{out}"), 5, out.string());
    // The tool's output is thrown away, so only the exit status counts. A tool that isn't
    // installed fails the test; it isn't skipped.
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    const Bytes jpeg = readFile(out);
    ASSERT_FALSE(jpeg.empty());

    JpegFrameParser parser;
    const Parsed parsed = parseCapturing(parser, jpeg);
    EXPECT_EQ(parsed.result, c.result) << parsed.errors;
    EXPECT_NE(parsed.errors.find(c.error), std::string::npos) << parsed.errors;
    if (c.result != 0) return;
    EXPECT_EQ(parser.m_width, 80);
    EXPECT_EQ(parser.m_height, 60);
    EXPECT_EQ(parser.m_type, c.type);
    // Two 8-bit tables of 64 bytes, one for luma and one for chroma.
    EXPECT_EQ(parser.m_qTablesLength, 128);
    EXPECT_EQ(parser.m_restartInterval, c.restart);
    // In RTP/JPEG a Q of 255 says that the tables are sent with the picture and may change from
    // one to the next.
    EXPECT_EQ(parser.m_q, 255);
    // The scan data ends with the image's EOI.
    ASSERT_GE(parser.m_scanDataLength, 2u);
    EXPECT_EQ(parser.m_pScanData + parser.m_scanDataLength, jpeg.data() + jpeg.size());
    // Two marker bytes, two length bytes and ten bytes of body make 14, so a scan pointer that is
    // off by even one byte fails here.
    EXPECT_EQ(parser.m_pScanData[-14], 0xFF);  // the three-component SOS header lies just before
    EXPECT_EQ(parser.m_pScanData[-13], 0xDA);

    unsigned char* pixels = nullptr;
    unsigned long count = 0;
    int width = 0;
    int height = 0;
    ASSERT_TRUE(JPGDecode(jpeg.data(), jpeg.size(), &pixels, &count, &width, &height, true, 1, 1));
    std::free(pixels);
    // The decoder reports pixels and the parser blocks, hence the division.
    EXPECT_EQ(width / 8, parser.m_width);
    EXPECT_EQ(height / 8, parser.m_height);
}

const char* const kFfmpeg = "ffmpeg -nostdin -y -loglevel error -i {in} -frames:v 1 ";
// The rows below keep only the c_str() pointer, so these strings have to live as long as the
// tests; a temporary would leave the command dangling.
const std::string kYuv420 = std::string(kFfmpeg) + "-pix_fmt yuvj420p {out}";
const std::string kYuv422 = std::string(kFfmpeg) + "-pix_fmt yuvj422p {out}";

// Type 0 stands for luma sampled 2 x 1 and type 1 for 2 x 2, which is what cjpeg writes unless
// told otherwise. A restart interval adds 64, so the restart row expects 65 with an interval of 4.
// On the rows that give -1 the type and restart columns are not compared.
INSTANTIATE_TEST_SUITE_P(
    JpegFrameParser, ToolJpegs,
    testing::Values(ToolCase{"Ffmpeg420", kYuv420.c_str(), 0, 1, 0, ""},
                    // ffmpeg's 4:2:2 samples luma 2 x 2 and chroma 1 x 2: not a form RTP/JPEG carries.
                    ToolCase{"Ffmpeg422", kYuv422.c_str(), -1, 0, 0, "Invalid component\n"},
                    ToolCase{"Cjpeg422", "cjpeg -sample 2x1 -outfile {out} {in}", 0, 0, 0, ""},
                    ToolCase{"CjpegRestart4Blocks", "cjpeg -restart 4B -outfile {out} {in}", 0, 65, 4, "DRI found\n"},
                    ToolCase{"CjpegProgressive", "cjpeg -progressive -outfile {out} {in}", -1, 0, 0, ""},
                    // One component makes the frame header shorter than three would.
                    ToolCase{"CjpegGrayscale", "cjpeg -grayscale -outfile {out} {in}", -1, 0, 0, "Wrong SOF length\n"},
                    ToolCase{"Cjpeg444", "cjpeg -sample 1x1 -outfile {out} {in}", -1, 0, 0, "Invalid component\n"}),
    [](const testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

TEST(JpegFrameParser, ReadsTheFoundationEncodersPicturesAsTheDecoderDoes) {
    // The sizes cover an even fit, a picture that is no multiple of 8 (333 x 201 gives 41 x 25,
    // rounded down) and the widest allowed, 2040 pixels or 255 blocks.
    for (const auto& [width, height] : {std::pair{640, 480}, {333, 201}, {2040, 16}}) {
        const Bytes jpeg = encoderJpeg(width, height);
        ASSERT_FALSE(jpeg.empty());
        JpegFrameParser parser;
        ASSERT_EQ(parseCapturing(parser, jpeg).result, 0) << width << "x" << height;
        EXPECT_EQ(parser.m_width, width / 8);
        EXPECT_EQ(parser.m_height, height / 8);
        EXPECT_EQ(parser.m_type, 1);  // the encoder samples chroma 2 x 2
        EXPECT_EQ(parser.m_qTablesLength, 128);
    }
}

// ---- Hand-made headers -----------------------------------------------------------------

struct CraftedCase {
    const char* name;
    Bytes image;
    int result;
    int width;
    int type;
    const char* error;
};
void PrintTo(const CraftedCase& c, std::ostream* os) { *os << c.name; }

class CraftedJpegs : public testing::TestWithParam<CraftedCase> {};

TEST_P(CraftedJpegs, GiveTheirResultAndText) {
    const CraftedCase& c = GetParam();
    JpegFrameParser parser;
    const Parsed parsed = parseCapturing(parser, c.image);
    EXPECT_EQ(parsed.result, c.result) << parsed.errors;
    EXPECT_NE(parsed.errors.find(c.error), std::string::npos) << parsed.errors;
    if (c.result == 0) {
        EXPECT_EQ(parser.m_width, c.width);
        EXPECT_EQ(parser.m_type, c.type);
    } else {
        // A failed parse must leave no pointer into the image, so that a caller can't send stale
        // scan data.
        EXPECT_EQ(parser.m_pScanData, nullptr);
    }
}

Bytes withThumbnail() {
    // An EXIF-style APP1 that holds a whole 64 x 64 picture, ahead of the real headers.
    Bytes app1{'E', 'x', 'i', 'f', 0, 0};
    const Bytes thumbnail = encoderJpeg(64, 64);
    app1.insert(app1.end(), thumbnail.begin(), thumbnail.end());
    // If the parser looked inside APP1 it would meet the thumbnail's frame header first and could
    // report a width of 8 blocks instead of 80.
    JpegBuilder b;
    b.soi().segment(0xE1, app1).dqt(0).dqt(1).sof(640, 480).sos().scan(8).eoi();
    return b.bytes;
}

Bytes withFill() {
    JpegBuilder b;
    b.soi().dqt(0).raw({0xFF, 0xFF, 0xFF});  // fill bytes, then the SOF marker
    // Three 0xFF were added and one is taken away again; with the 0xFF that sof writes itself, the
    // marker code ends up behind three in a row.
    b.bytes.pop_back();
    b.sof(640, 480).sos().scan(4);
    return b.bytes;
}

Bytes cutAt(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// Widths are refused above 2040 pixels even though 2041 / 8 still rounds to 255, and 7 is refused
// because it rounds to 0. The cuts fall inside a chosen segment: at 80 bytes only 9 of the frame
// header's 19 are left, at 165 only 6 of the scan header's 14, and at 170 only 11 of APP1's 104.
// Faults in a quantization table are milder: they print a text and the parse still gives 0,
// provided a sound table came before.
INSTANTIATE_TEST_SUITE_P(
    JpegFrameParser, CraftedJpegs,
    testing::Values(
        CraftedCase{"NoSos", JpegBuilder::camera().scan(4).bytes, 0, 80, 1, "EOI reached before SOS!?\n"},
        CraftedCase{"Width2040Gives255", JpegBuilder().soi().dqt(0).sof(2040, 480).sos().bytes, 0, 255, 1, ""},
        CraftedCase{"Width2041", JpegBuilder().soi().dqt(0).sof(2041, 480).bytes, -1, 0, 0, "Invalid dimension\n"},
        CraftedCase{"Width0", JpegBuilder().soi().dqt(0).sof(0, 480).bytes, -1, 0, 0, "Invalid dimension\n"},
        CraftedCase{"Width7", JpegBuilder().soi().dqt(0).sof(7, 480).sos().bytes, -1, 0, 0, ""},
        CraftedCase{"Luma21", JpegBuilder().soi().dqt(0).sof(640, 480, 0x21).sos().bytes, 0, 80, 0, ""},
        CraftedCase{"Luma11", JpegBuilder().soi().dqt(0).sof(640, 480, 0x11).bytes, -1, 0, 0, "Invalid component\n"},
        CraftedCase{"ChromaSampled2x1", JpegBuilder().soi().dqt(0).sof(640, 480, 0x22, 0x21).bytes, -1, 0, 0,
                    "Invalid component\n"},
        CraftedCase{"OneComponent", JpegBuilder().soi().dqt(0).sof(640, 480, 0x22, 0x11, 1).bytes, -1, 0, 0,
                    "Bad component\n"},
        CraftedCase{"NoDqt", JpegBuilder().soi().sof(640, 480).sos().bytes, -1, 0, 0, ""},
        CraftedCase{"NoSof", JpegBuilder().soi().dqt(0).sos().bytes, -1, 0, 0, ""},
        CraftedCase{"ShortSof", cutAt(JpegBuilder().soi().dqt(0).sof(640, 480).bytes, 80), -1, 0, 0,
                    "Wrong SOF size\n"},
        CraftedCase{"ZeroDri", JpegBuilder::camera().dri(0).sos().bytes, 0, 80, 1, "DRI found\n"},
        CraftedCase{"Dri4", JpegBuilder::camera().dri(4).sos().bytes, 0, 80, 65, "DRI found\n"},
        CraftedCase{"ExifThumbnailIsSkipped", withThumbnail(), 0, 80, 1, "SOI found\n"},
        CraftedCase{"FillBytesBeforeAMarker", withFill(), 0, 80, 1, ""},
        CraftedCase{"SegmentRunsPastTheEnd", cutAt(JpegBuilder::camera().segment(0xE1, Bytes(100, 0)).bytes, 170), -1,
                    0, 0, ""},
        CraftedCase{"SosRunsPastTheEnd", cutAt(JpegBuilder::camera().sos().bytes, 165), -1, 0, 0, ""},
        CraftedCase{"ZeroSegmentLength", JpegBuilder::camera().raw({0xFF, 0xE2, 0, 0}).sos().bytes, -1, 0, 0, ""},
        CraftedCase{"DqtCutShort", JpegBuilder().soi().dqt(0).segment(0xDB, {0x01, 1, 2}).sof(640, 480).sos().bytes,
                    0, 80, 1, "table doesn't exist\n"},
        CraftedCase{"DqtLengthBelow2", JpegBuilder().soi().dqt(0).sof(640, 480).raw({0xFF, 0xDB, 0, 1}).bytes, 0, 80,
                    1, "Quantization table is too small\n"}),
    [](const testing::TestParamInfo<CraftedCase>& info) { return std::string(info.param.name); });

TEST(JpegFrameParser, ScanDataStartsAfterTheSosHeaderAndRunsToTheEnd) {
    const Bytes image = JpegBuilder::camera().sos().scan(20).eoi().bytes;
    JpegFrameParser parser;
    ASSERT_EQ(parseCapturing(parser, image).result, 0);
    // The 20 scan bytes and the 2 of the end marker are all that follows the scan header.
    EXPECT_EQ(parser.m_pScanData, image.data() + image.size() - 22);
    EXPECT_EQ(parser.m_scanDataLength, 22u);
}

TEST(JpegFrameParser, WithoutSosTheScanDataIsTheWholeImage) {
    const Bytes image = JpegBuilder::camera().scan(4).bytes;
    JpegFrameParser parser;
    ASSERT_EQ(parseCapturing(parser, image).errors, "SOI found\nEOI reached before SOS!?\n");
    EXPECT_EQ(parser.m_pScanData, image.data());
    EXPECT_EQ(parser.m_scanDataLength, image.size());
}

struct TableIdCase {
    int id;
    bool wide;
};
void PrintTo(const TableIdCase& c, std::ostream* os) { *os << (c.wide ? "Wide" : "Narrow") << c.id; }

class DqtTableIds : public testing::TestWithParam<TableIdCase> {};

// Under the address sanitizer a table written past the buffer shows as a fault.
TEST_P(DqtTableIds, StayInsideTheTableBuffer) {
    const auto [id, wide] = GetParam();
    const unsigned size = wide ? 128 : 64;
    // A table is stored at its id times its size, so it fits only if its end does: an 8-bit table
    // 1 ends at byte 128, a 16-bit one at 256. Ids are tried up to 15, the most the 4-bit field
    // can hold.
    const bool fits = (id + 1) * size <= JpegFrameParser::kTableBufferBytes;
    JpegFrameParser parser;
    const Parsed parsed =
        parseCapturing(parser, JpegBuilder().soi().dqt(id, wide, 0x33).sof(640, 480).sos().bytes);
    // A table that is refused doesn't fail the image; it shows only in the printed text and in a
    // length of 0.
    EXPECT_EQ(parsed.result, 0);
    EXPECT_EQ(parsed.errors.find("Invalid table ID\n") != std::string::npos, !fits) << parsed.errors;
    for (unsigned i = 0; i < JpegFrameParser::kTableBufferBytes; ++i) {
        const bool inTable = fits && i >= id * size && i < (id + 1) * size;
        // A new parser's buffer holds 8 in every byte, so any other value outside the table's own
        // range is a stray write.
        ASSERT_EQ(parser.m_pQTables[i], inTable ? 0x33 : 8) << "byte " << i;
    }
    // The length follows the precision and counts two tables even though the image brought one: 2
    // x 64 or 2 x 128.
    EXPECT_EQ(parser.m_qTablesLength, fits ? (wide ? 256 : 128) : 0);
}

std::vector<TableIdCase> allTableIds() {
    std::vector<TableIdCase> cases;
    for (bool wide : {false, true})
        for (int id = 0; id < 16; ++id) cases.push_back({id, wide});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(JpegFrameParser, DqtTableIds, testing::ValuesIn(allTableIds()),
                         [](const testing::TestParamInfo<TableIdCase>& info) {
                             return std::string(info.param.wide ? "Wide" : "Narrow") + "Id" +
                                    std::to_string(info.param.id);
                         });

TEST(JpegFrameParser, TablesAndTheirLengthCarryOverFromImageToImage) {
    JpegFrameParser parser;
    EXPECT_EQ(parser.m_qTablesLength, 0);
    ASSERT_EQ(parseCapturing(parser, JpegBuilder().soi().dqt(0, true, 0x44).dqt(1, true, 0x45).sof(640, 480).sos().bytes)
                  .result,
              0);
    EXPECT_EQ(parser.m_qTablesLength, 256);
    // The next image defines only table 0, 8-bit: table 1's old bytes stay.
    ASSERT_EQ(parseCapturing(parser, JpegBuilder().soi().dqt(0, false, 0x11).sof(320, 240, 0x21).sos().bytes).result,
              0);
    EXPECT_EQ(parser.m_qTablesLength, 128);
    EXPECT_EQ(parser.m_pQTables[0], 0x11);
    EXPECT_EQ(parser.m_pQTables[63], 0x11);
    // The 8-bit table covers only bytes 0 to 63. Bytes 64 to 127 are still the second half of the
    // earlier 16-bit table 0, and the old table 1 starts at 128.
    EXPECT_EQ(parser.m_pQTables[64], 0x44);
    EXPECT_EQ(parser.m_pQTables[128], 0x45);
    EXPECT_EQ(parser.m_width, 40);
    EXPECT_EQ(parser.m_type, 0);
    // A failing image resets what parse resets and leaves the tables alone.
    EXPECT_EQ(parseCapturing(parser, Bytes{0xFF, 0xD8}).result, -1);
    // The width is cleared at the start of a parse, but the table length stays at the 128 of the
    // last good image.
    EXPECT_EQ(parser.m_width, 0);
    EXPECT_EQ(parser.m_qTablesLength, 128);
}

TEST(JpegFrameParser, ScanJpegMarkerSkipsFillAndGivesEoiAtTheEnd) {
    JpegFrameParser parser;
    const Bytes bytes{0x00, 0xFF, 0xFF, 0xFF, 0xC4, 0x12, 0xFF};
    uint32_t position = 0;
    // The leading 0x00 and the run of 0xFF are passed over. The code 0xC4 sits at index 4, and the
    // position is left just behind it, at 5.
    EXPECT_EQ(parser.scanJpegMarker(bytes.data(), 7, &position), 0xC4);
    EXPECT_EQ(position, 5u);
    // From index 5 only 0x12 and a lone 0xFF remain. With no code after it the scan runs out and
    // reports the end marker, with the position at the size, 7.
    EXPECT_EQ(parser.scanJpegMarker(bytes.data(), 7, &position), JpegFrameParser::kEoi);
    EXPECT_EQ(position, 7u);
}

}  // namespace
