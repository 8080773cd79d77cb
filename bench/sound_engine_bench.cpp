// The sound classifier's infer on three seconds (48,000 samples), against the bare
// interpreter's Invoke on the same model and input size, both on one thread, in the same
// run. (bench_detection times one inference of each model alone.) The ratio is taken of the two
// timed in pairs (BM_PairedInfer): run one after the other, the two sides had met different
// spells of the machine (1.02 in one full run, 0.88 in the next, the code unchanged).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/detection/TensorFlowAudioEngine.h"
#include "bench/ProcessUsage.h"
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

std::unique_ptr<TensorFlowAudioEngine> makeEngine() {
    const std::string dir = VELQON_BENCH_MODELS_DIR;
    TensorFlowAudioEngine::setLogFunc(quiet);
    return TensorFlowAudioEngine::create(FileUtils::getInstance()->getStringFromFile(dir + VELQON_AUDIO_MODEL_FILE),
                                         FileUtils::getInstance()->getStringFromFile(dir + VELQON_AUDIO_LABEL_FILE));
}

// The bare interpreter on the sound model, sized for the engine's input, on one thread.
struct BareInterpreter {
    BareInterpreter() {
        const std::string path = std::string(VELQON_BENCH_MODELS_DIR) + VELQON_AUDIO_MODEL_FILE;
        model = tflite::FlatBufferModel::BuildFromFile(path.c_str());
        if (!model) return;
        tflite::ops::builtin::BuiltinOpResolver resolver;
        tflite::InterpreterBuilder(*model, resolver)(&interpreter);
        if (!interpreter) return;
        interpreter->ResizeInputTensorStrict(interpreter->inputs()[0],
                                             {static_cast<int>(TensorFlowAudioEngine::kInputSamples)});
        interpreter->AllocateTensors();
        interpreter->SetNumThreads(1);
    }
    void invoke(const std::vector<float>& input) {
        std::copy(input.begin(), input.end(), interpreter->typed_input_tensor<float>(0));
        benchmark::DoNotOptimize(interpreter->Invoke());
    }
    std::unique_ptr<tflite::FlatBufferModel> model;
    std::unique_ptr<tflite::Interpreter> interpreter;
};

void BM_SoundEngineInfer(benchmark::State& state) {
    auto engine = makeEngine();
    if (!engine) return state.SkipWithError("the sound model does not load");
    const std::vector<float> input = samples();
    for (auto _ : state) benchmark::DoNotOptimize(engine->infer(input.data(), input.size()));
}

void BM_BareInterpreterInvoke(benchmark::State& state) {
    BareInterpreter bare;
    if (!bare.interpreter) return state.SkipWithError("the sound model does not load");
    const std::vector<float> input = samples();
    for (auto _ : state) bare.invoke(input);
}

// Both in turn in one loop, which goes first alternating, each on the thread's CPU clock;
// "ratio" is the interpreter's time over the engine's.
void BM_PairedInfer(benchmark::State& state) {
    auto engine = makeEngine();
    BareInterpreter bare;
    if (!engine || !bare.interpreter) return state.SkipWithError("the sound model does not load");
    const std::vector<float> input = samples();
    auto infer = [&] { benchmark::DoNotOptimize(engine->infer(input.data(), input.size())); };
    auto invoke = [&] { bare.invoke(input); };
    // Both warmed alike before the first timed turn.
    infer();
    invoke();
    double engineSeconds = 0, bareSeconds = 0;
    for (auto _ : state) procusage::timeInTurn(state.iterations(), infer, invoke, engineSeconds, bareSeconds);
    state.counters["ratio"] = engineSeconds > 0 ? bareSeconds / engineSeconds : 0;
}

BENCHMARK(BM_SoundEngineInfer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInterpreterInvoke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedInfer)->Unit(benchmark::kMillisecond)->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatios(
        argc, argv,
        {{"sound engine infer vs bare Invoke (1 thread)", "", "", 1 / 1.1, false,
          benchratio::medianOf("BM_PairedInfer/min_time:1.000#ratio")}});
}
