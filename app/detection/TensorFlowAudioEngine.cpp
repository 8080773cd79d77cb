/*
 * Runs a TensorFlow Lite sound classifier over a waveform and returns its classes ranked by score.
 * Construction splits the labels, copies and verifies the model bytes, builds the interpreter,
 * fixes the input length and allocates the tensors; a failure at a checked step makes create
 * return null. After that, infer fills the input, runs the interpreter and hands the model's
 * output to averageScores. The log function and the operator table are shared by the engines of
 * this class, while the interpreter belongs to one engine, so its infer calls must not overlap.
 */
#include "app/detection/TensorFlowAudioEngine.h"

#include <algorithm>
#include <cstring>

#include "app/detection/BuiltinModels.h"
#include "app/detection/EngineSupport.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"
#include "tensorflow/lite/stderr_reporter.h"

namespace {

constexpr int kClasses = 521;
constexpr int kFramesAveraged = 6;

std::atomic<TensorFlowAudioEngine::LogFunc> g_logFunc{nullptr};

// Falls back to standard output while the pointer is null, so logging works before setLogFunc and
// after setLogFunc(nullptr).
TensorFlowAudioEngine::LogFunc logFunc() {
    TensorFlowAudioEngine::LogFunc f = g_logFunc.load();
    return f ? f : printEngineLineToStdout;
}

// The sound engine's own operator table, made when the program loads.
tflite::ops::builtin::BuiltinOpResolver g_resolver;

bool fail(const char* message) {
    logFunc()("%s", message);
    return false;
}

}  // namespace

void TensorFlowAudioEngine::setLogFunc(LogFunc func) { g_logFunc.store(func); }

TensorFlowAudioEngine* TensorFlowAudioEngine::getInstance(std::string model, std::string labels) {
    return theEngine<TensorFlowAudioEngine>(model, labels);
}

std::unique_ptr<TensorFlowAudioEngine> TensorFlowAudioEngine::create(const std::string& model,
                                                                     const std::string& labels) {
    // The constructor is private and out of reach of std::make_unique, hence the plain new.
    std::unique_ptr<TensorFlowAudioEngine> engine(new TensorFlowAudioEngine(model, labels));
    if (engine->tensorflow_error) {
        logFunc()("tflite: _instance->tensorflow_error");
        return nullptr;
    }
    return engine;
}

// Defined here, where the TensorFlow Lite types are complete; the header only declares them, and
// unique_ptr needs the whole type to delete.
TensorFlowAudioEngine::~TensorFlowAudioEngine() = default;

TensorFlowAudioEngine::TensorFlowAudioEngine(const std::string& modelBytes, const std::string& labels) {
    if (!g_logFunc.load()) g_logFunc.store(printEngineLineToStdout);
    tensorflow_error = !build(modelBytes, labels);
}

bool TensorFlowAudioEngine::build(const std::string& modelBytes, const std::string& labels) {
    label_lines = BuiltinModels::splitLabels(labels);
    // FlatBufferModel reads these bytes in place, so model_buffer must live as long as the model.
    // The member order ensures it: interpreter, model and buffer are destroyed in that order.
    const char* aligned = alignedModelCopy(modelBytes, model_buffer);
    logFunc()("tflite: audio model_file size %zu, labels %zu", modelBytes.size(), label_lines.size());

    // Verified first: a damaged file would otherwise be read past its end by the builder.
    model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(aligned, modelBytes.size(), nullptr,
                                                               tflite::DefaultErrorReporter());
    if (!model) return fail("tflite: Failed to mmap model");
    tflite::InterpreterBuilder(*model, g_resolver)(&interpreter);
    if (!interpreter || interpreter->inputs().empty()) return fail("tflite: Failed to construct interpreter.");
    // The waveform input has a variable length; it is fixed at three seconds once.
    interpreter->ResizeInputTensorStrict(interpreter->inputs()[0], {static_cast<int>(kInputSamples)});
    // Allocation must follow the resize, which invalidates earlier tensor memory, and come before
    // any access to the input's data.
    if (interpreter->AllocateTensors() != kTfLiteOk)
        return fail("tflite: audio interpreter->AllocateTensors() != kTfLiteOk.");

    const TfLiteTensor* input = interpreter->input_tensor(0);
    if (input->type == kTfLiteFloat32) {
        logFunc()("tflite: audio Input data type kTfLiteFloat32");
        input_is_quantized = false;
    } else if (input->type == kTfLiteUInt8) {
        input_is_quantized = true;
    } else {
        return fail("tflite: audio Input data type is not supported.");
    }
    return true;
}

std::vector<SoundResult> TensorFlowAudioEngine::averageScores(const float* scores, size_t rows,
                                                             const std::vector<std::string>& labels) {
    std::vector<SoundResult> results;
    // These checks keep the reads below within 6 x 521 = 3126 scores and 521 labels.
    if (!scores || rows < kFramesAveraged || labels.size() < static_cast<size_t>(kClasses)) return results;
    results.reserve(kClasses);
    for (int c = 0; c < kClasses; ++c) {
        float sum = 0;
        // Scores lie row by row: class 5 of row 2 is at 2 x 521 + 5 = 1047.
        for (int row = 0; row < kFramesAveraged; ++row) sum += scores[row * kClasses + c];
        results.push_back({labels[static_cast<size_t>(c)], sum / kFramesAveraged, c});
    }
    // Stable, so classes with equal scores stay in class order.
    std::stable_sort(results.begin(), results.end(),
                     [](const SoundResult& a, const SoundResult& b) { return a.score > b.score; });
    return results;
}

std::vector<SoundResult> TensorFlowAudioEngine::infer(const float* samples, size_t count) {
    logFunc()("tflite: audio infer float size %zu", count);
    if (label_lines.size() < static_cast<size_t>(kClasses)) {
        logFunc()("tflite: audio labels %zu, fewer than %d classes", label_lines.size(), kClasses);
        return {};
    }
    TfLiteTensor* input = interpreter->input_tensor(0);
    // Samples go only into a float input, never past its end; what they leave is silence,
    // not the last call's samples.
    if (!input_is_quantized) {
        // For an input of 48000 floats, 16000 samples fill the first third and 32000 zeros follow;
        // a null pointer counts as no samples.
        const size_t room = input->bytes / sizeof(float);
        const size_t copied = samples ? std::min(count, room) : 0;
        if (copied > 0) std::memcpy(input->data.f, samples, copied * sizeof(float));
        std::fill(input->data.f + copied, input->data.f + room, 0.0f);
    }

    const int threads = interpreter_threads.load();
    if (threads != -1) interpreter->SetNumThreads(threads);
    if (interpreter->Invoke() != kTfLiteOk) {
        logFunc()("tflite: Failed to invoke!");
        return {};
    }

    const TfLiteTensor* scores = interpreter->outputs().empty() ? nullptr : interpreter->output_tensor(0);
    if (!scores || scores->type != kTfLiteFloat32) return {};
    // The division turns bytes into whole rows of 521 floats, 2084 bytes each: 20840 bytes give 10
    // rows, and a partial row is dropped.
    std::vector<SoundResult> results =
        averageScores(scores->data.f, scores->bytes / (sizeof(float) * kClasses), label_lines);
    for (size_t i = 0; i < 4 && i < results.size(); ++i)
        logFunc()("tflite: audio label %zu: %s, score %f", i + 1, results[i].label.c_str(), results[i].score);
    return results;
}
