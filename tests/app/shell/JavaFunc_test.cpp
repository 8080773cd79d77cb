// The detection entry of the application: JPEG snapshots through the application object's
// object detector to JSON, and the start-up thread's step that creates that detector.
#include "app/shell/JavaFunc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include <jpeglib.h>

#include "app/detection/BuiltinModels.h"
#include "app/detection/TensorFlowAudioEngine.h"
#include "app/detection/TensorFlowEngine.h"
#include "app/shell/CoreEntry.h"
#include "app/shell/Velqon.h"
#include "core/foundation/FileUtils.h"
#include "core/foundation/JpegUtils.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"
#include "net/bridge/WebSocket.h"
#include "tests/net/bridge/FakeNetworkLayer.h"
#include "tests/app/shell/SnapshotFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OpenCvOneThread.h"
#include "tests/support/PngPicture.h"

namespace {

// Sends JPEG bytes and sound samples through the JavaFunc entries and compares the JSON or the
// re-encoded picture with the engine's direct results or with fixed sizes. The entries find their
// engines through the one Velqon object, which borrows the pointers, so tests that set an engine
// put null back and tests of a missing engine assert null first. The start-up tests fill
// BuiltinModels, run the creation steps or the whole start-up body, and empty it again. Engines
// made that way outlive the test that made them, which is why some checks depend on what ran
// earlier in the process.
const std::string kModels = VELQON_TEST_MODELS_DIR;
const std::string kSamples = VELQON_TEST_SAMPLES_DIR;

std::string readFile(const std::string& path) { return FileUtils::getInstance()->getStringFromFile(path); }

// A factor of 1.0 skips the resampling, so the pixels are exactly those of the PNG. Other factors
// scale both sides and choose how far the decoder will reduce the picture.
cv::Mat picture(const std::string& name, double factor = 1.0) {
    cv::Mat rgb = readPngRgb(kSamples + name);
    if (factor != 1.0) cv::resize(rgb, rgb, cv::Size(), factor, factor, cv::INTER_LINEAR);
    return rgb;
}

// Passes a single pointer to the first row, so the rows must lie in memory without gaps. The
// encoder allocates the output and the caller frees it; the string is built with the length
// because JPEG data contains zero bytes.
std::string jpeg(const cv::Mat& rgb) {
    unsigned char* out = nullptr;
    unsigned long length = 0;
    EXPECT_TRUE(imageDataToJPG(rgb.ptr<unsigned char>(), rgb.cols, rgb.rows, false, &out, &length));
    std::string bytes(reinterpret_cast<const char*>(out), length);
    std::free(out);
    return bytes;
}

// A one-channel JPEG, which the core's encoder does not make.
std::string greyJpeg(const cv::Mat& grey) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // libjpeg needs the error manager in place before jpeg_create_compress, which may already
    // report through it. The standard one ends the process on a fatal error, so there is no
    // failure path below.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long length = 0;
    // Starting from null and zero makes libjpeg allocate the buffer and enlarge it as needed. The
    // pointer and length are final after jpeg_finish_compress.
    jpeg_mem_dest(&c, &out, &length);
    c.image_width = static_cast<JDIMENSION>(grey.cols);
    c.image_height = static_cast<JDIMENSION>(grey.rows);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // The defaults are derived from in_color_space, so the colour space has to be set first;
    // greyscale then yields a single component in the file.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(grey.ptr<unsigned char>(static_cast<int>(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Destroying the compressor does not release the memory destination's buffer, so it is still
    // valid here and is freed by hand.
    std::string bytes(reinterpret_cast<const char*>(out), length);
    std::free(out);
    return bytes;
}

std::string infer(std::string bytes) { return JavaFunc::Java_infer(bytes.data(), bytes.size()); }

// The application object with an 8-bit detector of the test's own, all categories on,
// preview off; taken away again after each test.
class JavaInfer : public testing::Test {
protected:
    void SetUp() override {
        TensorFlowEngine::setLogFunc(log);
        detector = TensorFlowEngine::create(readFile(kModels + "ssd_mobilenet_v1_quant_300_coco.tflite"),
                                            readFile(kModels + VELQON_IMAGE_LABEL_FILE));
        ASSERT_TRUE(detector);
        detector->detectPerson(true);
        detector->detectVehicle(true);
        detector->detectAnimal(true);
        detector->setPreview(false);
        // Velqon gets a borrowed pointer; the fixture's unique_ptr stays the owner. TearDown
        // clears it before the members are destroyed, so no later test can reach a deleted engine.
        Velqon::getInstance()->setObjectDetector(detector.get());
    }
    void TearDown() override { Velqon::getInstance()->setObjectDetector(nullptr); }

    // What the engine finds on the pixels JPGDecode gives at the height-chosen scale.
    std::vector<DetectionResult> direct(const std::string& bytes, int* width, int* height) {
        unsigned char* px = nullptr;
        unsigned long size = 0;
        EXPECT_TRUE(JPGDecode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &px, &size, width,
                              height, false, -1, 1));
        // The outer Mat merely wraps px without owning it, so the pixels are cloned before the
        // buffer is freed.
        cv::Mat rgb = cv::Mat(*height, *width, CV_8UC3, px).clone();
        std::free(px);
        return detector->infer(rgb);
    }

    std::unique_ptr<TensorFlowEngine> detector;
};

// The factor sets the number of rows and the divisor is the reduction expected for it. From 300
// rows, 2.2 gives 660, halved to 330, and 4.4 gives 1320, quartered to 330 as well.
struct ScaleCase {
    const char* name;
    double factor;  // chelsea.png is 451 x 300
    int divisor;    // of the decoded picture
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class JavaInferScale : public JavaInfer, public testing::WithParamInterface<ScaleCase> {};

TEST_P(JavaInferScale, ReportsTheDetectorsRecordsInPixelsOfTheDecodedPicture) {
    const cv::Mat rgb = picture("chelsea.png", GetParam().factor);
    const std::string bytes = jpeg(rgb);
    int width = 0, height = 0;
    const std::vector<DetectionResult> expected = direct(bytes, &width, &height);
    // A reduced decode rounds partial rows up, hence the added divisor - 1: (660 + 1) / 2 = 330 in
    // whole numbers.
    EXPECT_EQ(height, (rgb.rows + GetParam().divisor - 1) / GetParam().divisor);
    // Without a detection the comparison loop below would have nothing to check and the test would
    // pass idly.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.front().label, "cat");

    const std::string text = infer(bytes);
    MYJson::Value list;
    ASSERT_TRUE(jsonParse(text, list)) << text;
    // Writing the parsed value again must give the same text, which pins the layout down to the
    // closing newline.
    EXPECT_EQ(text, jsonToString(list));
    ASSERT_TRUE(list.isArray());
    ASSERT_EQ(list.size(), expected.size());
    for (MYJson::ArrayIndex i = 0; i < list.size(); ++i) {
        const MYJson::Value& item = list[i];
        // The names are listed in sorted order, so x1 stands before y0 whatever order the entry
        // fills them in.
        EXPECT_EQ(item.getMemberNames(), (std::vector<std::string>{"label", "score", "x0", "x1", "y0", "y1"}));
        EXPECT_EQ(item["label"].asString(), expected[i].label);
        EXPECT_FLOAT_EQ(item["score"].asFloat(), expected[i].score);
        EXPECT_FLOAT_EQ(item["x0"].asFloat(), expected[i].x0);
        EXPECT_FLOAT_EQ(item["y0"].asFloat(), expected[i].y0);
        EXPECT_FLOAT_EQ(item["x1"].asFloat(), expected[i].x1);
        EXPECT_FLOAT_EQ(item["y1"].asFloat(), expected[i].y1);
        // The bounds are those of the reduced picture. In the half case y1 may reach 330, not 660,
        // so a caller who draws on the original has to scale the boxes up.
        EXPECT_LE(item["x1"].asFloat(), width);
        EXPECT_LE(item["y1"].asFloat(), height);
    }
}

INSTANTIATE_TEST_SUITE_P(Heights, JavaInferScale,
                         testing::Values(ScaleCase{"Rows300_Whole", 1.0, 1}, ScaleCase{"Rows660_Half", 2.2, 2},
                                         ScaleCase{"Rows1320_Quarter", 4.4, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers no bytes, bytes of another kind and a JPEG cut after 40 bytes, which starts correctly but
// holds no complete picture. The answer is still a parsable array, not an empty text.
TEST_F(JavaInfer, NotAJpeg_EmptyArray) {
    EXPECT_EQ(infer(""), "[]\n");
    EXPECT_EQ(infer("no picture here"), "[]\n");
    const std::string cut = jpeg(picture("chelsea.png")).substr(0, 40);
    EXPECT_EQ(infer(cut), "[]\n");
}

// The detector does run here and reports nothing. The text equals the one for undecodable bytes,
// so a caller cannot tell the two apart.
TEST_F(JavaInfer, NothingInThePicture_EmptyArray) { EXPECT_EQ(infer(jpeg(picture("coffee.png"))), "[]\n"); }

// A greyscale JPEG decodes to one byte a pixel: it is widened, never read as three.
TEST_F(JavaInfer, GreyscaleJpeg_RunsOnThreeChannels) {
    cv::Mat grey;
    cv::cvtColor(picture("chelsea.png"), grey, cv::COLOR_RGB2GRAY);
    MYJson::Value list;
    // The 451 x 300 picture decodes to 135300 bytes, while a three-channel picture of that size
    // takes 405900; without the widening the engine would read past the buffer.
    ASSERT_TRUE(jsonParse(infer(greyJpeg(grey)), list));
    ASSERT_TRUE(list.isArray());
    ASSERT_GE(list.size(), 1u);
    EXPECT_EQ(list[0]["label"].asString(), "cat");
}

// A plain test without the fixture, so no detector is set. The picture is one in which the others
// find a cat, which leaves the missing detector as the reason for the empty array.
TEST(JavaInferWithoutDetector, EmptyArray) {
    ASSERT_EQ(Velqon::getInstance()->getObjectDetector(), nullptr);
    EXPECT_EQ(infer(jpeg(picture("chelsea.png"))), "[]\n");
}

// The start-up thread's step: nothing without a model, then the one engine with every
// category on and preview off, kept on later calls.
TEST(VelqonStartup, CreatesTheObjectDetectorFromTheBuiltInModel) {
    Velqon* app = Velqon::getInstance();
    ASSERT_EQ(app->getObjectDetector(), nullptr);
    BuiltinModels::assign({}, {}, {}, {});
    // A call without a model leaves the pointer null and does not spoil the next attempt, which
    // succeeds below.
    app->createObjectDetector();
    EXPECT_EQ(app->getObjectDetector(), nullptr);

    const std::string model = readFile(kModels + VELQON_IMAGE_MODEL_FILE);
    const std::string labels = readFile(kModels + VELQON_IMAGE_LABEL_FILE);
    BuiltinModels::assign(model, labels, {}, {});
    // The capture has to exist before the engine is constructed, as the line counted below is
    // logged during construction.
    LogCapture logged;
    app->createObjectDetector();
    TensorFlowEngine* engine = app->getObjectDetector();
    ASSERT_NE(engine, nullptr);
    // With empty arguments getInstance makes no engine: it hands back the existing one, or null
    // when there is none. The check shows that Velqon points to the process's engine and not to a
    // second one.
    EXPECT_EQ(engine, TensorFlowEngine::getInstance("", ""));
    // Construction logged through the core's log.
    EXPECT_EQ(logged.count("tflite: image model_file size " + std::to_string(model.size()) + ", labels 91"), 1);

    const cv::Mat original = picture("chelsea.png");
    // infer takes a picture it could draw on, so it works on a clone and the original stays for
    // the comparison.
    cv::Mat image = original.clone();
    const auto found = engine->infer(image);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().label, "cat");
    EXPECT_EQ(cv::norm(image, original, cv::NORM_INF), 0.0);  // preview off

    app->createObjectDetector();
    EXPECT_EQ(app->getObjectDetector(), engine);
    // Only Velqon's pointer is dropped; the engine stays with TensorFlowEngine for the rest of the
    // process.
    app->setObjectDetector(nullptr);
    BuiltinModels::assign({}, {}, {}, {});
}

// What the detectors were when the web server was asked to serve.
struct ServeMoment {
    // Static members, so that the hook in runStartupThread can record into them without capturing
    // anything.
    static inline bool served = false;
    static inline bool objectDetector = false;
    static inline bool soundDetector = false;
};

// Runs the start-up thread's body with the web server recorded: it returns when served.
void runStartupThread() {
    WebSocket* server = WebSocket::getInstance();
    FakeNetworkLayer layer;
    // The flag survives from an earlier test, so it is cleared before each run.
    ServeMoment::served = false;
    t_WebSocketStart = [](const char*, void*) {
        ServeMoment::served = true;
        // Read inside the hook, at the moment of serving. A look after startupThread returned
        // would also accept a detector made too late.
        ServeMoment::objectDetector = Velqon::getInstance()->getObjectDetector() != nullptr;
        ServeMoment::soundDetector = Velqon::getInstance()->getSoundDetector() != nullptr;
    };
    server->delegate = Velqon::getInstance();
    // Called directly and not on a thread of its own, so the recorded values can be read without a
    // lock as soon as it returns.
    Velqon::getInstance()->startupThread();
    server->delegate = nullptr;
}

TEST(VelqonStartup, ServesWithoutDetectorsWhenNoModelLoads) {
    // The engines live for the process: only a process that has made none can show this.
    if (TensorFlowEngine::getInstance("", "") || TensorFlowAudioEngine::getInstance("", ""))
        GTEST_SKIP() << "an engine was made earlier in this process";
    // With four empty texts neither engine can be made, yet the server is still asked to serve:
    // detection is optional for the start.
    BuiltinModels::assign({}, {}, {}, {});
    runStartupThread();
    EXPECT_TRUE(ServeMoment::served);
    EXPECT_FALSE(ServeMoment::objectDetector);
    EXPECT_FALSE(ServeMoment::soundDetector);
}

TEST(VelqonStartup, ServesOnlyAfterBothDetectorsWereMade) {
    // The order is image model, image labels, audio model, audio labels.
    BuiltinModels::assign(readFile(kModels + VELQON_IMAGE_MODEL_FILE), readFile(kModels + VELQON_IMAGE_LABEL_FILE),
                          readFile(kModels + VELQON_AUDIO_MODEL_FILE), readFile(kModels + VELQON_AUDIO_LABEL_FILE));
    LogCapture logged;
    runStartupThread();
    EXPECT_TRUE(ServeMoment::served);
    EXPECT_TRUE(ServeMoment::objectDetector);
    EXPECT_TRUE(ServeMoment::soundDetector);
    ASSERT_NE(Velqon::getInstance()->getSoundDetector(), nullptr);
    EXPECT_EQ(Velqon::getInstance()->getSoundDetector()->labels().size(), 521u);
    EXPECT_EQ(logged.count("tflite: audio model_file size " + std::to_string(audio_model.size()) + ", labels 521"), 1);
    Velqon::getInstance()->setObjectDetector(nullptr);
    Velqon::getInstance()->setSoundDetector(nullptr);
    BuiltinModels::assign({}, {}, {}, {});
}

// ---- JPEG re-encoding ----

struct ResizeCase {
    // An asked height of 0 means in proportion to the asked width. The result can be smaller than
    // asked, because the JPEG is decoded at a reduced size first and then never enlarged.
    const char* name;
    int width, height;          // of the JPEG
    int askWidth, askHeight;    // asked
    int outWidth, outHeight;    // of the result
};
void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class ResizeJpeg : public testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeJpeg, DecodesReducedAndEncodesAtTheSizeAsked) {
    const ResizeCase& c = GetParam();
    const std::string in = snapshottest::jpegOf(c.width, c.height);
    const std::string out = JavaFunc::Java_resizeJpegImage(in.data(), in.size(), c.askWidth, c.askHeight);
    EXPECT_EQ(snapshottest::shapeOf(out), (snapshottest::JpegShape{c.outWidth, c.outHeight, 3}));
}

// Asked for 1000, the halved 1920 x 1080 picture is just 960 wide and stays so. With 600 x 400
// both sides are taken as given and the proportion is lost. At an eighth, 2562 rows are 320.25 and
// become 321, since the decoder rounds up.
INSTANTIATE_TEST_SUITE_P(
    Table, ResizeJpeg,
    testing::Values(ResizeCase{"W1920x1080_To600_Decoded960x540", 1920, 1080, 600, 0, 600, 338},
                    ResizeCase{"W640x480_To600", 640, 480, 600, 0, 600, 450},
                    ResizeCase{"W320x240_NeverEnlarged", 320, 240, 600, 0, 320, 240},
                    ResizeCase{"W1920x1080_To1000_KeepsTheDecoded960x540", 1920, 1080, 1000, 0, 960, 540},
                    ResizeCase{"W1920x1080_600x400Given", 1920, 1080, 600, 400, 600, 400},
                    ResizeCase{"W2560x1440_DecodedAtAQuarter", 2560, 1440, 1000, 0, 640, 360},
                    ResizeCase{"W3000x2562_DecodedAtAnEighth", 3000, 2562, 1000, 0, 375, 321}),
    [](const auto& info) { return std::string(info.param.name); });

// The height in proportion is rounded half away from zero.
TEST(ResizedSize, RoundsTheHeightHalfAwayFromZero) {
    // Width and height are passed in as asked and come back as the size to use, so they are set
    // again before each call.
    int width = 600, height = 0;
    JavaFunc::resizedSize(960, 540, width, height);  // 337.5
    EXPECT_EQ(height, 338);
    width = 4, height = 0;
    // This case separates the rule from rounding to even, which would give 2. For 337.5 above both
    // rules give 338.
    JavaFunc::resizedSize(8, 5, width, height);  // 2.5
    EXPECT_EQ(height, 3);
    width = 300, height = 0;
    // Cutting off the fraction would give 224 here.
    JavaFunc::resizedSize(640, 479, width, height);  // 224.53
    EXPECT_EQ(height, 225);
}

TEST(ResizeJpegGreyscale, IsWidenedToThreeChannelsBeforeEncoding) {
    cv::Mat grey;
    cv::cvtColor(picture("chelsea.png"), grey, cv::COLOR_RGB2GRAY);
    const std::string in = greyJpeg(grey);
    // Makes sure that the input really has one component; otherwise the 3 below would prove
    // nothing.
    ASSERT_EQ(snapshottest::shapeOf(in).components, 1);
    const std::string out = JavaFunc::Java_resizeJpegImage(in.data(), in.size(), 200, 0);
    // 300 * 200 / 451 = 133.04, so 133 rows.
    EXPECT_EQ(snapshottest::shapeOf(out), (snapshottest::JpegShape{200, 133, 3}));
}

// Failure is an empty text: for foreign bytes, for a JPEG cut at 40 bytes and for a null pointer
// with length 0. The last check resizes the same JPEG uncut, so the cut alone explains its
// failure.
TEST(ResizeJpegEntry, NotAJpegGivesNothing) {
    const std::string jpeg = snapshottest::jpegOf(64, 48);
    EXPECT_EQ(Java_resize_jpeg_image("not a picture", 13, 600, 0), "");
    EXPECT_EQ(Java_resize_jpeg_image(jpeg.data(), 40, 600, 0), "");
    EXPECT_EQ(Java_resize_jpeg_image(nullptr, 0, 600, 0), "");
    EXPECT_EQ(snapshottest::shapeOf(Java_resize_jpeg_image(jpeg.data(), static_cast<int>(jpeg.size()), 32, 0)),
              (snapshottest::JpegShape{32, 24, 3}));
}

// ---- Sound results ----

std::vector<SoundResult> soundResults(int n) {
    std::vector<SoundResult> out;
    for (int i = 0; i < n; ++i) out.push_back({"class " + std::to_string(i), 0.5f - 0.1f * i, 100 + i});
    return out;
}

struct SoundCase {
    const char* name;
    int results;
    int expected;
};
void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

class SoundResultsJson : public testing::TestWithParam<SoundCase> {};

// Five results lose their last two and shorter lists stay whole. The class number is left out of
// the JSON, so a caller has the label alone to identify the class.
TEST_P(SoundResultsJson, KeepsAtMostTheBestThreeNumberedByPlace) {
    const std::string text = JavaFunc::soundResultsJson(soundResults(GetParam().results));
    MYJson::Value list;
    ASSERT_TRUE(jsonParse(text, list)) << text;
    EXPECT_EQ(text, jsonToString(list));
    ASSERT_EQ(list.size(), static_cast<MYJson::ArrayIndex>(GetParam().expected));
    for (int i = 0; i < GetParam().expected; ++i) {
        const MYJson::Value& item = list[i];
        EXPECT_EQ(item.getMemberNames(), (std::vector<std::string>{"index", "label", "score"}));
        EXPECT_EQ(item["index"].asInt(), i) << "the place, not the class number";
        EXPECT_EQ(item["label"].asString(), "class " + std::to_string(i));
        EXPECT_FLOAT_EQ(item["score"].asFloat(), 0.5f - 0.1f * i);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SoundResultsJson,
                         testing::Values(SoundCase{"Five_GiveThree", 5, 3}, SoundCase{"One_GivesOne", 1, 1},
                                         SoundCase{"None_GiveAnEmptyArray", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JavaDetectWithoutClassifier, EmptyArray) {
    ASSERT_EQ(Velqon::getInstance()->getSoundDetector(), nullptr);
    std::vector<float> silence(TensorFlowAudioEngine::kInputSamples, 0.0f);
    EXPECT_EQ(JavaFunc::Java_detect(silence.data(), silence.size()), "[]\n");
}

// Java_detect through the sound classifier the start-up thread's step makes.
TEST(JavaDetect, RunsTheApplicationsSoundClassifier) {
    Velqon* app = Velqon::getInstance();
    // Clears what an earlier test may have left, so that the pointer read below comes from
    // createSoundDetector.
    app->setSoundDetector(nullptr);
    BuiltinModels::assign({}, {}, readFile(kModels + VELQON_AUDIO_MODEL_FILE), readFile(kModels + VELQON_AUDIO_LABEL_FILE));
    app->createSoundDetector();
    TensorFlowAudioEngine* engine = app->getSoundDetector();
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine, TensorFlowAudioEngine::getInstance("", ""));

    std::vector<float> silence(TensorFlowAudioEngine::kInputSamples, 0.0f);
    const std::vector<SoundResult> all = engine->infer(silence.data(), silence.size());
    ASSERT_EQ(all.size(), 521u);
    EXPECT_EQ(all.front().label, "Silence");
    EXPECT_EQ(all.front().classIndex, 494);
    // The engine's list must fall in score, because the JSON takes its first three entries as the
    // best.
    for (size_t i = 1; i < all.size(); ++i) ASSERT_GE(all[i - 1].score, all[i].score);

    MYJson::Value list;
    ASSERT_TRUE(jsonParse(JavaFunc::Java_detect(silence.data(), silence.size()), list));
    // The 521 classes are cut to three. "Silence" has class number 494 in the engine's list but
    // stands at place 0 here.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["label"].asString(), "Silence");
    EXPECT_FLOAT_EQ(list[0]["score"].asFloat(), all[0].score);
    EXPECT_EQ(list[2]["label"].asString(), all[2].label);

    // A second call keeps the engine already set.
    app->createSoundDetector();
    EXPECT_EQ(app->getSoundDetector(), engine);
    app->setSoundDetector(nullptr);
    BuiltinModels::assign({}, {}, {}, {});
}

}  // namespace
