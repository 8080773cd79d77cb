#include "app/detection/TensorFlowAudioEngine.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/detection/BuiltinModels.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"
#include "tensorflow/lite/stderr_reporter.h"

namespace {

void printToStdout(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
}

std::atomic<TensorFlowAudioEngine::LogFunc> g_logFunc{nullptr};

TensorFlowAudioEngine::LogFunc logFunc() {
    TensorFlowAudioEngine::LogFunc f = g_logFunc.load();
    return f ? f : printToStdout;
}

}  // namespace

void TensorFlowAudioEngine::setLogFunc(LogFunc func) { g_logFunc.store(func); }

TensorFlowAudioEngine* TensorFlowAudioEngine::getInstance(const std::string& model, const std::string& labels) {
    static std::atomic<TensorFlowAudioEngine*> published{nullptr};
    static std::mutex creation;
    static std::unique_ptr<TensorFlowAudioEngine> instance;
    if (TensorFlowAudioEngine* engine = published.load(std::memory_order_acquire)) return engine;
    std::lock_guard<std::mutex> lock(creation);
    if (instance) return instance.get();
    if (model.empty()) return nullptr;
    std::unique_ptr<TensorFlowAudioEngine> built(new TensorFlowAudioEngine());
    if (!built->build(model, labels)) return nullptr;
    instance = std::move(built);
    published.store(instance.get(), std::memory_order_release);
    return instance.get();
}

TensorFlowAudioEngine::~TensorFlowAudioEngine() = default;

bool TensorFlowAudioEngine::build(const std::string& modelBytes, const std::string& labels) {
    label_lines = BuiltinModels::splitLabels(labels);
    model_bytes = modelBytes;
    logFunc()("tflite: audio model_file size %zu, labels %zu", model_bytes.size(), label_lines.size());
    // Verified first: a damaged file would otherwise be read past its end by the builder.
    model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(model_bytes.data(), model_bytes.size(), nullptr,
                                                              tflite::DefaultErrorReporter());
    if (!model) {
        logFunc()("tflite: audio model does not load");
        return false;
    }
    static tflite::ops::builtin::BuiltinOpResolver resolver;
    tflite::InterpreterBuilder(*model, resolver)(&interpreter);
    if (!interpreter) {
        logFunc()("tflite: Failed to construct the audio interpreter.");
        return false;
    }
    return true;
}
