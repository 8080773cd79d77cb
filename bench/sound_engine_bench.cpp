// The sound classifier's infer on three seconds (48,000 samples), against the bare
// interpreter's Invoke on the same model and input size, both on one thread, in the same
// run. (bench_detection times one inference of each model alone.)
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/detection/TensorFlowAudioEngine.h"
#include "bench/RatioReport.h"
#include "core/foundation/FileUtils.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"

namespace {

void quiet(const char*, ...) {}

// 48,000 samples of a soft 1 kHz tone.
std::vector<float> samples() {
    std::vector<float> s(TensorFlowAudioEngine::kInputSamples);
    for (size_t i = 0; i < s.size(); ++i) s[i] = (i / 8) % 2 ? 0.1f : -0.1f;
    return s;
}

void BM_SoundEngineInfer(benchmark::State& state) {
    const std::string dir = VELQON_BENCH_MODELS_DIR;
    TensorFlowAudioEngine::setLogFunc(quiet);
    auto engine = TensorFlowAudioEngine::create(FileUtils::getInstance()->getStringFromFile(dir + VELQON_AUDIO_MODEL_FILE),
                                                FileUtils::getInstance()->getStringFromFile(dir + VELQON_AUDIO_LABEL_FILE));
    if (!engine) return state.SkipWithError("the sound model does not load");
    const std::vector<float> input = samples();
    for (auto _ : state) benchmark::DoNotOptimize(engine->infer(input.data(), input.size()));
}

void BM_BareInterpreterInvoke(benchmark::State& state) {
    const std::string path = std::string(VELQON_BENCH_MODELS_DIR) + VELQON_AUDIO_MODEL_FILE;
    auto model = tflite::FlatBufferModel::BuildFromFile(path.c_str());
    if (!model) return state.SkipWithError("the sound model does not load");
    tflite::ops::builtin::BuiltinOpResolver resolver;
    std::unique_ptr<tflite::Interpreter> interpreter;
    tflite::InterpreterBuilder(*model, resolver)(&interpreter);
    interpreter->ResizeInputTensorStrict(interpreter->inputs()[0], {static_cast<int>(TensorFlowAudioEngine::kInputSamples)});
    interpreter->AllocateTensors();
    interpreter->SetNumThreads(1);
    const std::vector<float> input = samples();
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), interpreter->typed_input_tensor<float>(0));
        benchmark::DoNotOptimize(interpreter->Invoke());
    }
}

BENCHMARK(BM_SoundEngineInfer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInterpreterInvoke)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatios(
        argc, argv,
        {{"sound engine infer vs bare Invoke (1 thread)", "BM_SoundEngineInfer", "BM_BareInterpreterInvoke", 1 / 1.1}});
}
