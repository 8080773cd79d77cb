// The object detector on the real models: the float 320 x 320 detector the hub carries and
// the 8-bit 300 x 300 one, on Debian's sample pictures (scripts/setup fetches them).
#include "app/detection/TensorFlowEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "app/detection/BuiltinModels.h"
#include "core/foundation/FileUtils.h"
#include "core/foundation/Log.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OpenCvOneThread.h"
#include "tests/support/PngPicture.h"

namespace {

const std::string kModels = VELQON_TEST_MODELS_DIR;
const std::string kSamples = VELQON_TEST_SAMPLES_DIR;
const char* const kAltModel = VELQON_TEST_ALT_IMAGE_MODEL;

std::string readFile(const std::string& path) { return FileUtils::getInstance()->getStringFromFile(path); }
std::string labelText() { return readFile(kModels + VELQON_IMAGE_LABEL_FILE); }

// A sample picture as the hub hands pictures over: 8-bit red, green, blue.
cv::Mat picture(const std::string& name) { return readPngRgb(kSamples + name); }

// `side` is the width and height of the model's square input; `quantized` tells 8-bit input from
// float input.
struct Model {
    const char* file;
    int side;
    bool quantized;
};

// Used in test names, which GoogleTest limits to letters, digits and underscores, and which must
// differ between the models.
std::string modelName(const Model& m) { return m.quantized ? "EightBit300" : "Float320"; }

void PrintTo(const Model& c, std::ostream* os) { *os << modelName(c); }

const Model kFloatModel{VELQON_IMAGE_MODEL_FILE, 320, false};
const Model kEightBitModel{VELQON_TEST_ALT_IMAGE_MODEL, 300, true};

// The engine logs through the core's `log`, as in the hub; a capture sees the lines.
class EngineTest : public testing::Test {
protected:
    // Set before a test makes its engine, so that the lines written during construction reach the
    // capture as well.
    void SetUp() override { TensorFlowEngine::setLogFunc(log); }

    // With `categories` false the engine comes back just as constructed, which the tests of its
    // initial state need. Otherwise all three categories are on and preview is off, so infer
    // leaves the picture alone. The result is null when the model does not load, and callers
    // assert on it.
    std::unique_ptr<TensorFlowEngine> engine(const Model& m, bool categories = true) {
        auto e = TensorFlowEngine::create(readFile(kModels + m.file), labelText());
        if (e && categories) {
            e->detectPerson(true);
            e->detectVehicle(true);
            e->detectAnimal(true);
            e->setPreview(false);
        }
        return e;
    }

    // GoogleTest makes a new fixture for each test, so counts of logged lines begin at zero.
    LogCapture logged;
};

class EngineOnModel : public EngineTest, public testing::WithParamInterface<Model> {};

TEST_P(EngineOnModel, TakesItsCanvasAndInputKindFromTheModel) {
    auto e = engine(GetParam(), false);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->inputWidth(), GetParam().side);
    EXPECT_EQ(e->inputHeight(), GetParam().side);
    EXPECT_EQ(e->inputIsQuantized(), GetParam().quantized);
    EXPECT_EQ(e->labels().size(), 91u);
    // The size is the model file's length in bytes, and the line must appear exactly once for one
    // engine.
    EXPECT_EQ(logged.count("tflite: image model_file size " + std::to_string(readFile(kModels + GetParam().file).size()) +
                           ", labels 91"),
              1);
}

// Both pictures give a detection once the categories are on, as the sample cases below show, so an
// empty result here comes from the switches.
TEST_P(EngineOnModel, AllCategoriesOffAfterConstruction_NothingReported) {
    auto e = engine(GetParam(), false);
    ASSERT_TRUE(e);
    e->setPreview(false);
    EXPECT_TRUE(e->infer(picture("astronaut.png")).empty());
    EXPECT_TRUE(e->infer(picture("chelsea.png")).empty());
}

// ---- the bare interpreter's outputs through the rules, on a picture the letterbox keeps ----

struct RawRow {
    float top, left, bottom, right, classId, score;
};

// Runs the model without the engine, as an independent reference for its results. The picture must
// already have the model's size and lie in one unbroken block, since its samples are copied from a
// single pointer; at 320 x 320 that is 307200 of them.
std::vector<RawRow> bareInterpreter(const Model& m, const cv::Mat& rgb) {
    auto model = tflite::FlatBufferModel::BuildFromFile((kModels + m.file).c_str());
    tflite::ops::builtin::BuiltinOpResolver resolver;
    std::unique_ptr<tflite::Interpreter> in;
    tflite::InterpreterBuilder(*model, resolver)(&in);
    in->SetNumThreads(1);
    EXPECT_EQ(in->AllocateTensors(), kTfLiteOk);
    const size_t n = rgb.total() * 3;
    const uint8_t* px = rgb.ptr<uint8_t>();
    if (m.quantized) {
        std::copy(px, px + n, in->typed_input_tensor<uint8_t>(0));
    } else {
        float* f = in->typed_input_tensor<float>(0);
        // Maps 0 to -1 and 255 to 1, the range the float model takes. The 8-bit model gets the
        // samples unchanged.
        for (size_t i = 0; i < n; ++i) f[i] = (px[i] - 127.5f) / 127.5f;
    }
    EXPECT_EQ(in->Invoke(), kTfLiteOk);
    // These pointers lead into the interpreter's own memory, which goes when the function returns,
    // so the rows are copied out.
    const float* boxes = in->typed_output_tensor<float>(0);
    const float* classes = in->typed_output_tensor<float>(1);
    const float* scores = in->typed_output_tensor<float>(2);
    const int count = static_cast<int>(in->typed_output_tensor<float>(3)[0]);
    std::vector<RawRow> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back({boxes[i * 4], boxes[i * 4 + 1], boxes[i * 4 + 2], boxes[i * 4 + 3], classes[i], scores[i]});
    return rows;
}

// The rules at scale 1: score 0.5 or more, a label of the three categories, edges in pixels.
std::vector<DetectionResult> throughTheRules(const std::vector<RawRow>& rows, int side) {
    static const std::set<std::string> kCategories = {"person", "car",   "truck", "bus",   "motorcycle",
                                                      "bicycle", "dog",  "cat",   "horse", "sheep",
                                                      "cow",     "bear", "bird"};
    const auto labels = BuiltinModels::splitLabels(labelText());
    std::vector<DetectionResult> out;
    for (const RawRow& r : rows) {
        // A score of exactly 0.5 passes.
        if (r.score < 0.5f) continue;
        const std::string& label = labels.at(static_cast<int>(r.classId) + 1);
        if (!kCategories.count(label)) continue;
        const float s = static_cast<float>(side);
        // With scale 1 and no bands, a pixel edge is the fraction times the side: 0.25 of 320 is
        // 80. Edges are cut only at the far side, and a negative left or top stays negative.
        out.push_back({label, r.score, std::min(r.left * s, s), std::min(r.top * s, s), std::min(r.right * s, s),
                       std::min(r.bottom * s, s)});
    }
    // Stable, so rows with equal scores keep the order of the model's output and the
    // record-by-record comparison has one fixed sequence.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    return out;
}

struct PresizedCase {
    Model model;
    const char* picture;
};

void PrintTo(const PresizedCase& c, std::ostream* os) { *os << modelName(c.model) << " " << c.picture; }

class PresizedPicture : public EngineTest, public testing::WithParamInterface<PresizedCase> {};

TEST_P(PresizedPicture, GivesTheBareInterpretersOutputsThroughTheRules) {
    const Model& m = GetParam().model;
    cv::Mat sized;
    // Resizing here to the model's exact size leaves the engine's letterbox nothing to scale or
    // pad, so both paths feed the model the same pixels.
    cv::resize(picture(GetParam().picture), sized, cv::Size(m.side, m.side), 0, 0, cv::INTER_AREA);
    ASSERT_EQ(sized.type(), CV_8UC3);
    const std::vector<DetectionResult> expected = throughTheRules(bareInterpreter(m, sized), m.side);

    auto e = engine(m);
    ASSERT_TRUE(e);
    const std::vector<DetectionResult> got = e->infer(sized);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(got[i].label, expected[i].label);
        // Scores and edges are compared exactly, not within a tolerance. A change to the order of
        // float operations in the engine or in throughTheRules can therefore fail this test.
        EXPECT_EQ(got[i].score, expected[i].score);
        EXPECT_EQ(got[i].x0, expected[i].x0);
        EXPECT_EQ(got[i].y0, expected[i].y0);
        EXPECT_EQ(got[i].x1, expected[i].x1);
        EXPECT_EQ(got[i].y1, expected[i].y1);
    }
}

// Two models with four pictures each make eight cases. The coffee picture also covers a result
// without records.
std::vector<PresizedCase> presizedCases() {
    std::vector<PresizedCase> cases;
    for (const Model& m : {kFloatModel, kEightBitModel})
        for (const char* p : {"astronaut.png", "chelsea.png", "motorcycle_left.png", "coffee.png"})
            cases.push_back({m, p});
    return cases;
}

// Turns a file name into a valid part of a test name: "motorcycle_left.png" becomes
// "motorcycleleft". Its underscore goes, so the one in "Float320_motorcycleleft" only parts model
// from picture.
std::string stem(const char* file) {
    std::string s(file);
    s = s.substr(0, s.find('.'));
    s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
    return s;
}

INSTANTIATE_TEST_SUITE_P(Samples, PresizedPicture, testing::ValuesIn(presizedCases()),
                         [](const auto& info) { return modelName(info.param.model) + "_" + stem(info.param.picture); });

// ---- sample pictures at their own sizes ----

struct SampleCase {
    Model model;
    const char* picture;
    const char* best;  // nullptr: nothing reported
};

void PrintTo(const SampleCase& c, std::ostream* os) { *os << modelName(c.model) << " " << c.picture; }

class SamplePicture : public EngineTest, public testing::WithParamInterface<SampleCase> {};

TEST_P(SamplePicture, BestDetectionIsTheSubject) {
    const cv::Mat rgb = picture(GetParam().picture);
    ASSERT_FALSE(rgb.empty()) << kSamples << GetParam().picture << " missing: run scripts/setup";
    auto e = engine(GetParam().model);
    ASSERT_TRUE(e);
    const std::vector<DetectionResult> got = e->infer(rgb);
    if (!GetParam().best) {
        // The message reads got.front(), which is evaluated only when the check fails, and then
        // there is an element to read.
        EXPECT_TRUE(got.empty()) << got.front().label << " " << got.front().score;
        return;
    }
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().label, GetParam().best);
    // Asks for more than the 0.5 at which a record is kept, so the subject has to be found with
    // some margin.
    EXPECT_GE(got.front().score, 0.6f);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_GE(got[i - 1].score, got[i].score);
    // The box lies on the subject, in the picture's own pixels.
    const DetectionResult& b = got.front();
    EXPECT_LT(b.x0, b.x1);
    EXPECT_LT(b.y0, b.y1);
    // Right and bottom are cut at the picture's edge. Left and top are not compared with zero,
    // because a box may start slightly outside.
    EXPECT_LE(b.x1, rgb.cols);
    EXPECT_LE(b.y1, rgb.rows);
    // The box must cover more than a tenth of the picture; for 400 x 300 that is over 12000
    // pixels. Edges left as canvas fractions would fail here.
    EXPECT_GT((b.x1 - b.x0) * (b.y1 - b.y0), 0.1f * rgb.cols * rgb.rows);
}

std::vector<SampleCase> sampleCases() {
    std::vector<SampleCase> cases;
    for (const Model& m : {kFloatModel, kEightBitModel}) {
        cases.push_back({m, "astronaut.png", "person"});
        cases.push_back({m, "chelsea.png", "cat"});
        cases.push_back({m, "motorcycle_left.png", "motorcycle"});
        cases.push_back({m, "coffee.png", nullptr});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Samples, SamplePicture, testing::ValuesIn(sampleCases()),
                         [](const auto& info) { return modelName(info.param.model) + "_" + stem(info.param.picture); });

// ---- preview drawing ----

TEST_P(EngineOnModel, PreviewDrawsIntoTheCallersPixelsInsideTheBox) {
    auto e = engine(GetParam());
    ASSERT_TRUE(e);
    const cv::Mat original = picture("chelsea.png");

    // Copying a cv::Mat shares its pixels, and infer draws into the pixels it is given, so each
    // run gets a clone and `original` stays as the reference.
    cv::Mat untouched = original.clone();
    ASSERT_FALSE(e->infer(untouched).empty());
    // NORM_INF is the largest difference of any sample, so zero means that no sample changed while
    // preview was off.
    EXPECT_EQ(cv::norm(untouched, original, cv::NORM_INF), 0.0);

    e->setPreview(true);
    cv::Mat drawn = original.clone();
    const auto got = e->infer(drawn);
    ASSERT_FALSE(got.empty());
    cv::Mat changed;
    // reshape(1) lays the three colours side by side as one channel of triple width, because
    // countNonZero takes a single channel only. The mask below has the same layout.
    cv::compare(drawn.reshape(1), original.reshape(1), changed, cv::CMP_NE);
    ASSERT_GT(cv::countNonZero(changed), 0);
    // Every changed pixel lies in a kept box, its line width or its label tag.
    const int t = (original.cols + original.rows) * 6 / 6000 + 1;
    cv::Mat allowed = cv::Mat::zeros(original.rows, original.cols * 3, CV_8U);
    for (const DetectionResult& r : got) {
        // The box grows by t on every side. The far corner gets one more, since a cv::Rect leaves
        // out its second point. Clamping is needed because edges may be negative, and a region
        // outside the mask makes OpenCV throw. For 640 x 360, t is 1000 * 6 / 6000 + 1 = 2.
        const cv::Rect box(cv::Point(std::max(0, int(r.x0) - t), std::max(0, int(r.y0) - t)),
                           cv::Point(std::min(original.cols, int(r.x1) + t + 1), std::min(original.rows, int(r.y1) + t + 1)));
        // Three samples stand for one pixel in this layout, so x and width are tripled while y and
        // height are not.
        allowed(cv::Rect(box.x * 3, box.y, box.width * 3, box.height)).setTo(255);
    }
    cv::Mat outside;
    // What remains are samples that changed although no kept box allows it.
    cv::bitwise_and(changed, ~allowed, outside);
    EXPECT_EQ(cv::countNonZero(outside), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, EngineOnModel, testing::Values(kFloatModel, kEightBitModel),
                         [](const auto& info) { return modelName(info.param); });

// ---- pictures of another kind, odd sizes ----

struct OddPicture {
    const char* name;
    cv::Mat image;
};

void PrintTo(const OddPicture& c, std::ostream* os) { *os << c.name; }

class PictureOfAnotherKind : public EngineTest, public testing::WithParamInterface<OddPicture> {};

TEST_P(PictureOfAnotherKind, GivesNothingAndLogsIt) {
    auto e = engine(kEightBitModel);
    ASSERT_TRUE(e);
    // Preview is on so that the comparison further down also shows that nothing was drawn into a
    // refused picture.
    e->setPreview(true);
    // The parameter's pixels are shared by every copy of the case, so the engine works on a clone
    // and the parameter serves as the reference.
    cv::Mat image = GetParam().image.clone();
    EXPECT_TRUE(e->infer(image).empty());
    const auto lines = logged.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("tflite: picture is not 8-bit with three channels"), std::string::npos) << lines.back();
    // An empty picture has no samples to compare.
    if (!GetParam().image.empty()) {
        EXPECT_EQ(cv::norm(image, GetParam().image, cv::NORM_INF), 0.0);
    }
    // The engine goes on working.
    EXPECT_FALSE(e->infer(picture("chelsea.png")).empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, PictureOfAnotherKind,
                         testing::Values(OddPicture{"Grey", cv::Mat(200, 100, CV_8UC1, cv::Scalar(7))},
                                         OddPicture{"FourChannels", cv::Mat(200, 100, CV_8UC4, cv::Scalar(7, 7, 7, 7))},
                                         OddPicture{"FloatSamples", cv::Mat(200, 100, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5))},
                                         OddPicture{"SixteenBit", cv::Mat(200, 100, CV_16UC3, cv::Scalar(7, 7, 7))},
                                         OddPicture{"Empty", cv::Mat()}),
                         [](const auto& info) { return std::string(info.param.name); });

// At 4000 x 1 the 320 canvas has scale 0.08, which would cut the single row to none if the
// letterbox did not keep one. The test mainly shows that such shapes run through, preview
// included; records are not required, but any that come must end within the picture.
TEST_F(EngineTest, OnePixelAndSliverPicturesRun) {
    for (const Model& m : {kFloatModel, kEightBitModel}) {
        auto e = engine(m);
        ASSERT_TRUE(e);
        e->setPreview(true);
        for (const cv::Size size : {cv::Size(1, 1), cv::Size(4000, 1), cv::Size(1, 4000), cv::Size(1920, 1080)}) {
            cv::Mat image(size, CV_8UC3, cv::Scalar(30, 60, 90));
            for (const DetectionResult& r : e->infer(image)) {
                EXPECT_LE(r.x1, size.width);
                EXPECT_LE(r.y1, size.height);
            }
        }
    }
}

TEST_F(EngineTest, ThreadCountChangesNoResult) {
    auto e = engine(kEightBitModel);
    ASSERT_TRUE(e);
    const cv::Mat rgb = picture("motorcycle_left.png");
    const auto one = e->infer(rgb);
    // Only the number of records and their labels in rank order are compared with the first run;
    // scores and edges are left out. The same engine is used throughout, so the count is changed
    // between calls, not at construction.
    for (int threads : {2, -1, 1}) {
        e->setThreadNum(threads);
        const auto again = e->infer(rgb);
        ASSERT_EQ(again.size(), one.size()) << threads;
        for (size_t i = 0; i < one.size(); ++i) EXPECT_EQ(again[i].label, one[i].label);
    }
}

// ---- construction ----

TEST_F(EngineTest, ColourTableRunsRoundTheHueWheel) {
    auto e = engine(kFloatModel, false);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->colour(0), cv::Scalar(255, 0, 0, 0));
    // One step of 1/91 round the wheel lifts green by 6/91 of 255, which is 16.8, cut to 16.
    EXPECT_EQ(e->colour(1), cv::Scalar(255, 16, 0, 0));  // hue 1/91
    for (size_t line = 0; line < e->labels().size(); ++line) {
        const cv::Scalar c = e->colour(line);
        // The colours are fully saturated and at full brightness, so the largest channel is 255
        // for every label line.
        EXPECT_EQ(std::max({c[0], c[1], c[2]}), 255.0) << line;
        EXPECT_EQ(c[3], 0.0);
    }
}

// `message` is the reason the engine logs for these bytes, without the newline that the logged
// line ends with.
struct BadModel {
    const char* name;
    std::string bytes;
    const char* message;
};

void PrintTo(const BadModel& c, std::ostream* os) { *os << c.name; }

class ModelThatDoesNotLoad : public EngineTest, public testing::WithParamInterface<BadModel> {};

TEST_P(ModelThatDoesNotLoad, GivesNoEngineAfterSayingWhy) {
    EXPECT_FALSE(TensorFlowEngine::create(GetParam().bytes, labelText()));
    const auto lines = logged.lines();
    // Two lines are the least a failure writes, the reason and then a general one. They are read
    // from the end, so earlier lines do not matter.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], std::string(GetParam().message) + "\n");
    EXPECT_EQ(lines.back(), "tflite: _instance->tensorflow_error\n");
}

// The first text holds a zero byte, so its length is given: 18 letters and spaces plus three
// control bytes make 21. Without it the string would stop at the zero. The second case keeps a
// real model's first 4096 bytes, so its beginning is genuine and the rest is gone.
INSTANTIATE_TEST_SUITE_P(
    Models, ModelThatDoesNotLoad,
    testing::Values(BadModel{"NotAModel", std::string("not a model at all\0\1\2", 21), "tflite: Failed to mmap model"},
                    BadModel{"CutShort", readFile(kModels + VELQON_IMAGE_MODEL_FILE).substr(0, 4096),
                             "tflite: Failed to mmap model"},
                    // The sound model takes a waveform, not a picture.
                    BadModel{"WaveformInput", readFile(kModels + VELQON_AUDIO_MODEL_FILE),
                             "tflite: Input shape is not supported."}),
    [](const auto& info) { return std::string(info.param.name); });

// The one engine: nothing for an empty model, a retry after a failure, then the same
// engine for every caller however they race.
TEST_F(EngineTest, SingletonBuildsOnceAndRetriesAfterAFailure) {
    // The failing calls must come before the successful one, since an engine once built is
    // returned whatever the arguments are. For the same reason, a test that obtained the engine
    // earlier in the same process would make this check fail.
    EXPECT_EQ(TensorFlowEngine::getInstance("", labelText()), nullptr);
    // An empty model is turned away silently, unlike bytes that do not load, which log two lines.
    EXPECT_TRUE(logged.lines().empty());

    EXPECT_EQ(TensorFlowEngine::getInstance("bytes that are no model", labelText()), nullptr);
    EXPECT_EQ(logged.count("tflite: Failed to mmap model"), 1);
    EXPECT_EQ(logged.count("tflite: _instance->tensorflow_error"), 1);

    const std::string model = readFile(kModels + VELQON_IMAGE_MODEL_FILE);
    const std::string labels = labelText();
    std::vector<TensorFlowEngine*> seen(8, nullptr);
    {
        // The threads join at the end of this block, so every slot is written before it is read
        // below. Each thread writes only its own slot and `i` is captured by value, so the vector
        // needs no lock.
        std::vector<std::jthread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] { seen[i] = TensorFlowEngine::getInstance(model, labels); });
    }
    ASSERT_NE(seen[0], nullptr);
    for (TensorFlowEngine* e : seen) EXPECT_EQ(e, seen[0]);
    // Eight equal pointers alone would not rule out a second engine built and dropped; a single
    // construction line does.
    EXPECT_EQ(logged.count("tflite: image model_file size " + std::to_string(model.size()) + ", labels 91"), 1);

    // Later arguments are ignored: neither the 300-pixel model with its two labels nor empty texts
    // replace the engine, which keeps its 320-pixel input and 91 labels.
    EXPECT_EQ(TensorFlowEngine::getInstance(readFile(kModels + kAltModel), "a\nb\n"), seen[0]);
    EXPECT_EQ(TensorFlowEngine::getInstance("", ""), seen[0]);
    EXPECT_EQ(seen[0]->inputWidth(), 320);
    EXPECT_EQ(seen[0]->labels().size(), 91u);
}

}  // namespace
