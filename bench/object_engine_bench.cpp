// The object detector on a 1920 x 1080 frame, single-threaded, against the bare
// interpreter's Invoke on the same model and the same input, timed in the same iterations.
// Counter "ratio" is infer's time over Invoke's (thread CPU time, both sides warmed by one
// untimed call): target at most 1.1 for both models. The letterbox and input fill are
// reported alone too.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/detection/TensorFlowEngine.h"
#include "bench/RatioReport.h"
#include "core/foundation/FileUtils.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"

namespace {

const std::string kModels = VELQON_BENCH_MODELS_DIR;
const char* const kEightBitModel = "ssd_mobilenet_v1_quant_300_coco.tflite";

void quiet(const char*, ...) {}

std::string readFile(const std::string& path) { return FileUtils::getInstance()->getStringFromFile(path); }

// A 1920 x 1080 frame with some structure: gradients and a few filled shapes.
cv::Mat frame() {
    cv::Mat rgb(1080, 1920, CV_8UC3);
    for (int y = 0; y < rgb.rows; ++y)
        for (int x = 0; x < rgb.cols; ++x)
            rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x / 8), static_cast<uchar>(y / 5),
                                                static_cast<uchar>((x + y) / 12));
    cv::rectangle(rgb, cv::Rect(600, 300, 400, 600), cv::Scalar(200, 180, 160), cv::FILLED);
    cv::circle(rgb, cv::Point(1400, 500), 200, cv::Scalar(40, 90, 200), cv::FILLED);
    return rgb;
}

// Null, the benchmark marked skipped, when the model does not load.
std::unique_ptr<TensorFlowEngine> engine(benchmark::State& state, const char* file) {
    TensorFlowEngine::setLogFunc(quiet);
    auto e = TensorFlowEngine::create(readFile(kModels + file), readFile(kModels + VELQON_IMAGE_LABEL_FILE));
    if (!e) {
        state.SkipWithError("the model does not load");
        return e;
    }
    e->detectPerson(true);
    e->detectVehicle(true);
    e->detectAnimal(true);
    e->setPreview(false);
    e->setThreadNum(1);
    return e;
}

struct Bare {
    std::unique_ptr<tflite::FlatBufferModel> model;
    std::unique_ptr<tflite::Interpreter> interpreter;
};

// The bare interpreter, its input filled from the engine's canvas as the engine fills its own.
Bare bare(const char* file, const TensorFlowEngine& e) {
    Bare b;
    b.model = tflite::FlatBufferModel::BuildFromFile((kModels + file).c_str());
    if (!b.model) return b;
    tflite::ops::builtin::BuiltinOpResolver resolver;
    tflite::InterpreterBuilder(*b.model, resolver)(&b.interpreter);
    if (!b.interpreter || b.interpreter->AllocateTensors() != kTfLiteOk) {
        b.interpreter.reset();
        return b;
    }
    b.interpreter->SetNumThreads(1);
    const cv::Mat& canvas = e.inputCanvas();
    const uchar* px = canvas.ptr<uchar>();
    const size_t n = canvas.total() * 3;
    if (e.inputIsQuantized()) {
        std::copy(px, px + n, b.interpreter->typed_input_tensor<uint8_t>(0));
    } else {
        float* in = b.interpreter->typed_input_tensor<float>(0);
        for (size_t i = 0; i < n; ++i) in[i] = (px[i] - 127.5f) / 127.5f;
    }
    return b;
}

void inferAgainstInvoke(benchmark::State& state, const char* file) {
    auto e = engine(state, file);
    if (!e) return;
    const cv::Mat rgb = frame();
    e->infer(rgb);  // makes the canvas the bare interpreter reads
    Bare b = bare(file, *e);
    if (!b.interpreter) {
        state.SkipWithError("the bare interpreter does not load");
        return;
    }
    b.interpreter->Invoke();  // the engine's side was warmed by the infer above
    // The thread's CPU time: a busy machine's waits count for neither side.
    auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    std::chrono::nanoseconds engineTime{}, invokeTime{};
    for (auto _ : state) {
        const auto t0 = cpuNow();
        benchmark::DoNotOptimize(e->infer(rgb));
        const auto t1 = cpuNow();
        benchmark::DoNotOptimize(b.interpreter->Invoke());
        const auto t2 = cpuNow();
        engineTime += t1 - t0;
        invokeTime += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double engineMs = std::chrono::duration<double, std::milli>(engineTime).count() / n;
    const double invokeMs = std::chrono::duration<double, std::milli>(invokeTime).count() / n;
    state.counters["infer_ms"] = engineMs;
    state.counters["invoke_ms"] = invokeMs;
    state.counters["ratio"] = engineMs / invokeMs;
}

void letterboxAndFill(benchmark::State& state, const char* file) {
    auto e = engine(state, file);
    if (!e) return;
    const cv::Mat rgb = frame();
    Letterbox box;
    for (auto _ : state) benchmark::DoNotOptimize(e->fillInput(rgb, box));
}

void BM_InferAgainstInvoke_Float320(benchmark::State& s) { inferAgainstInvoke(s, VELQON_IMAGE_MODEL_FILE); }
void BM_InferAgainstInvoke_EightBit300(benchmark::State& s) { inferAgainstInvoke(s, kEightBitModel); }
void BM_LetterboxAndFill_Float320(benchmark::State& s) { letterboxAndFill(s, VELQON_IMAGE_MODEL_FILE); }
void BM_LetterboxAndFill_EightBit300(benchmark::State& s) { letterboxAndFill(s, kEightBitModel); }

// At least a second a run: the float model takes tens of milliseconds a call.
BENCHMARK(BM_InferAgainstInvoke_Float320)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_InferAgainstInvoke_EightBit300)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LetterboxAndFill_Float320)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LetterboxAndFill_EightBit300)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    const auto counter = benchratio::medianOf;
    return benchratio::runWithRatios(
        argc, argv,
        {{"infer / Invoke time, float 320", "", "", 1.1, true, counter("BM_InferAgainstInvoke_Float320/min_time:1.000#ratio")},
         {"infer / Invoke time, 8-bit 300", "", "", 1.1, true,
          counter("BM_InferAgainstInvoke_EightBit300/min_time:1.000#ratio")}});
}
