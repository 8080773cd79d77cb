// The built-in models on the TensorFlow Lite that scripts/setup builds: each one builds an
// interpreter with the built-in operator resolver (which supplies the detection
// post-processing operator) and allocates its tensors with the shapes the engines use.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/detection/BuiltinModels.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"

namespace {

const std::string kModels = VELQON_TEST_MODELS_DIR;

// Copies the runtime's own integer array into a vector, which can be compared in one step and is
// printed in full on a failure.
std::vector<int> dims(const TfLiteTensor* tensor) {
    return std::vector<int>(tensor->dims->data, tensor->dims->data + tensor->dims->size);
}

// One model file with its interpreter, built and allocated on one thread.
struct Loaded {
    // Declared before the interpreter so that it is destroyed after it: the interpreter reads its
    // weights from the model's buffer.
    std::unique_ptr<tflite::FlatBufferModel> model;
    std::unique_ptr<tflite::Interpreter> interpreter;
};

// A failure leaves the interpreter null, and the model too if the file did not load. Tensors are
// not allocated here, because the sound tests must resize the input first; each caller allocates
// them itself.
Loaded build(const std::string& file) {
    Loaded loaded;
    loaded.model = tflite::FlatBufferModel::BuildFromFile((kModels + file).c_str());
    if (!loaded.model) return loaded;
    tflite::ops::builtin::BuiltinOpResolver resolver;
    tflite::InterpreterBuilder(*loaded.model, resolver)(&loaded.interpreter);
    if (loaded.interpreter) loaded.interpreter->SetNumThreads(1);
    return loaded;
}

struct ObjectModel {
    const char* file;
    // Width and height of the square input in pixels.
    int side;
    TfLiteType input;
};

void PrintTo(const ObjectModel& c, std::ostream* os) { *os << c.file; }

class ObjectModelOnRuntime : public testing::TestWithParam<ObjectModel> {};

TEST_P(ObjectModelOnRuntime, AllocatesAndGivesFourFloatOutputs) {
    Loaded loaded = build(GetParam().file);
    ASSERT_TRUE(loaded.model) << GetParam().file;
    ASSERT_TRUE(loaded.interpreter);
    ASSERT_EQ(loaded.interpreter->AllocateTensors(), kTfLiteOk);
    tflite::Interpreter& in = *loaded.interpreter;

    const TfLiteTensor* input = in.tensor(in.inputs()[0]);
    EXPECT_EQ(input->type, GetParam().input);
    // The shape is one picture, rows, columns and three colour channels.
    EXPECT_EQ(dims(input), (std::vector<int>{1, GetParam().side, GetParam().side, 3}));

    ASSERT_EQ(in.outputs().size(), 4u);
    for (int index : in.outputs()) EXPECT_EQ(in.tensor(index)->type, kTfLiteFloat32) << in.tensor(index)->name;
    // Boxes, classes, scores and count of the post-processing operator, at most 10 detections.
    EXPECT_EQ(dims(in.tensor(in.outputs()[0])), (std::vector<int>{1, 10, 4}));
    // The position of an output tells what it holds, so the order is checked along with the
    // shapes: up to ten boxes of four edges, then a class and a score for each, then a single
    // count.
    EXPECT_EQ(dims(in.tensor(in.outputs()[1])), (std::vector<int>{1, 10}));
    EXPECT_EQ(dims(in.tensor(in.outputs()[2])), (std::vector<int>{1, 10}));
    EXPECT_EQ(dims(in.tensor(in.outputs()[3])), (std::vector<int>{1}));
}

// The test name is chosen by the side alone, and names in a suite must differ, so a further model
// needs a naming rule of its own.
INSTANTIATE_TEST_SUITE_P(Models, ObjectModelOnRuntime,
                         testing::Values(ObjectModel{VELQON_IMAGE_MODEL_FILE, 320, kTfLiteFloat32},
                                         ObjectModel{VELQON_TEST_ALT_IMAGE_MODEL, 300, kTfLiteUInt8}),
                         [](const auto& info) { return info.param.side == 320 ? "Primary" : "Alternative"; });

TEST(ObjectModelOnRuntime, InvokesOnAGreyImageWithinTheDetectionLimit) {
    Loaded loaded = build(VELQON_IMAGE_MODEL_FILE);
    ASSERT_TRUE(loaded.interpreter);
    ASSERT_EQ(loaded.interpreter->AllocateTensors(), kTfLiteOk);
    float* pixels = loaded.interpreter->typed_input_tensor<float>(0);
    // Zero is mid-grey for the float model, whose input runs from -1 to 1.
    std::fill(pixels, pixels + 320 * 320 * 3, 0.0f);
    ASSERT_EQ(loaded.interpreter->Invoke(), kTfLiteOk);
    // Only the range is checked, since no particular detection is expected on a plain picture.
    const float count = loaded.interpreter->typed_output_tensor<float>(3)[0];
    EXPECT_GE(count, 0.0f);
    EXPECT_LE(count, 10.0f);
}

TEST(SoundModelOnRuntime, ResizedToThreeSecondsGivesSixRowsOfScoresAfterItRuns) {
    Loaded loaded = build(VELQON_AUDIO_MODEL_FILE);
    ASSERT_TRUE(loaded.model);
    ASSERT_TRUE(loaded.interpreter);
    tflite::Interpreter& in = *loaded.interpreter;
    EXPECT_STREQ(in.GetInputName(0), "waveform");
    // 48000 samples are three seconds at 16 kHz. The resize must come before AllocateTensors, and
    // the input pointer may be taken only after it, because allocation decides where the tensor
    // lies.
    ASSERT_EQ(in.ResizeInputTensorStrict(in.inputs()[0], {48000}), kTfLiteOk);
    ASSERT_EQ(in.AllocateTensors(), kTfLiteOk);
    // The frame count of the outputs is known once the model has run.
    float* samples = in.typed_input_tensor<float>(0);
    std::fill(samples, samples + 48000, 0.0f);
    ASSERT_EQ(in.Invoke(), kTfLiteOk);

    ASSERT_EQ(in.outputs().size(), 3u);
    EXPECT_STREQ(in.GetOutputName(0), "Identity");
    const TfLiteTensor* scores = in.tensor(in.outputs()[0]);
    EXPECT_EQ(scores->type, kTfLiteFloat32);
    // These shapes are read after Invoke, when the number of frames is settled: six rows, each
    // with 521 scores here and 1024 values in the second output.
    EXPECT_EQ(dims(scores), (std::vector<int>{6, 521}));
    EXPECT_EQ(dims(in.tensor(in.outputs()[1])), (std::vector<int>{6, 1024}));
}

// Score column c belongs to line c of the label list: three seconds of silence score
// highest on "Silence".
TEST(SoundModelOnRuntime, SilenceScoresHighestOnTheSilenceLine) {
    ModelFiles files = ModelFiles::defaults();
    files.folder = kModels;
    ASSERT_TRUE(BuiltinModels::load(files));
    // The names are split into a vector of their own before assign is given four empty values, so
    // the comparison at the end does not depend on what audio_label holds by then.
    const auto names = BuiltinModels::splitLabels(audio_label);
    BuiltinModels::assign({}, {}, {}, {});

    Loaded loaded = build(VELQON_AUDIO_MODEL_FILE);
    ASSERT_TRUE(loaded.interpreter);
    tflite::Interpreter& in = *loaded.interpreter;
    ASSERT_EQ(in.ResizeInputTensorStrict(in.inputs()[0], {48000}), kTfLiteOk);
    ASSERT_EQ(in.AllocateTensors(), kTfLiteOk);
    float* samples = in.typed_input_tensor<float>(0);
    std::fill(samples, samples + 48000, 0.0f);
    ASSERT_EQ(in.Invoke(), kTfLiteOk);

    const float* rows = in.typed_output_tensor<float>(0);
    // Each of the six rows adds a sixth of its score to its column, which gives the mean without a
    // second pass.
    std::vector<float> mean(521, 0.0f);
    for (int row = 0; row < 6; ++row)
        for (int c = 0; c < 521; ++c) mean[c] += rows[row * 521 + c] / 6;
    const size_t best = std::max_element(mean.begin(), mean.end()) - mean.begin();
    // Keeps the lookup below within the list if it has fewer lines than the model has columns.
    ASSERT_LT(best, names.size());
    EXPECT_EQ(names[best], "Silence");
}

}  // namespace
