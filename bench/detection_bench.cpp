// One inference of each built-in model on the TensorFlow Lite that scripts/setup builds,
// single-threaded as the engines run them: the object detector on a 320 x 320 picture,
// the 8-bit alternative on 300 x 300, the sound classifier on three seconds at 16 kHz.
// There is no other build to set beside them (bench_object_engine and bench_sound_engine
// compare the engines with these bare runs), so each is measured against the real time it
// serves: the sound classifier's inference as a share of the three seconds it hears (at
// most 0.05), an object inference as a share of one second, the interval at which a camera
// hands over a snapshot (at most 0.25).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReport.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"

namespace {

struct Model {
    std::unique_ptr<tflite::FlatBufferModel> model;
    std::unique_ptr<tflite::Interpreter> interpreter;
};

// Null interpreter when the file is missing or does not build.
Model load(const std::string& file, int waveform = 0) {
    Model m;
    m.model = tflite::FlatBufferModel::BuildFromFile((std::string(VELQON_BENCH_MODELS_DIR) + file).c_str());
    if (!m.model) return m;
    tflite::ops::builtin::BuiltinOpResolver resolver;
    tflite::InterpreterBuilder(*m.model, resolver)(&m.interpreter);
    if (!m.interpreter) return m;
    m.interpreter->SetNumThreads(1);
    if (waveform > 0) m.interpreter->ResizeInputTensorStrict(m.interpreter->inputs()[0], {waveform});
    if (m.interpreter->AllocateTensors() != kTfLiteOk) m.interpreter.reset();
    return m;
}

void invoke(benchmark::State& state, const std::string& file, int waveform) {
    Model m = load(file, waveform);
    if (!m.interpreter) {
        state.SkipWithError(("cannot load " + file).c_str());
        return;
    }
    TfLiteTensor* input = m.interpreter->input_tensor(0);
    std::fill(input->data.raw, input->data.raw + input->bytes, 0);
    for (auto _ : state) benchmark::DoNotOptimize(m.interpreter->Invoke());
}

void BM_ObjectDetector(benchmark::State& state) { invoke(state, VELQON_IMAGE_MODEL_FILE, 0); }
void BM_ObjectDetector8Bit(benchmark::State& state) { invoke(state, "ssd_mobilenet_v1_quant_300_coco.tflite", 0); }
void BM_SoundClassifier3s(benchmark::State& state) { invoke(state, VELQON_AUDIO_MODEL_FILE, 48000); }

BENCHMARK(BM_ObjectDetector)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectDetector8Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoundClassifier3s)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The median CPU time (milliseconds) over the real time it serves.
    auto share = [](std::string name, double realMs) {
        return [name, realMs](const benchratio::Recorder& runs) { return runs.median(name) / realMs; };
    };
    return benchratio::runWithRatios(
        argc, argv,
        {{"object detector, share of 1 s", "", "", 0.25, true, share("BM_ObjectDetector", 1000)},
         {"object detector 8-bit, share of 1 s", "", "", 0.25, true, share("BM_ObjectDetector8Bit", 1000)},
         {"sound classifier, share of the 3 s it hears", "", "", 0.05, true, share("BM_SoundClassifier3s", 3000)}});
}
