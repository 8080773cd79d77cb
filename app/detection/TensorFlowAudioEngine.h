#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tflite {
namespace impl {
class FlatBufferModel;
class Interpreter;
}  // namespace impl
}  // namespace tflite

// One sound class and how strongly the samples sounded like it.
struct SoundResult {
    std::string label;  // the label line of the class
    float score = 0;    // averaged over the model's first six frames
    int classIndex = 0;
};

// The sound classifier: tells what three seconds of sound are with the built-in classifier
// (521 classes, mono at 16,000 samples a second).
//
// Threads: the application's start-up thread creates the one engine; the detection worker
// alone calls infer, never two calls at once (one interpreter, one input). The thread count
// may change at any time and counts from the next infer.
class TensorFlowAudioEngine {
public:
    // printf-style; the hub passes the core's `log`.
    using LogFunc = void (*)(const char* fmt, ...);

    // Samples the model's input holds.
    static constexpr size_t kInputSamples = 48000;

    // The one engine. Without one yet: null for an empty model (nothing is built), else the
    // engine built from the model bytes and the label text, or null after a failed
    // construction (logged; a later call tries again). With one: that engine, whatever the
    // arguments. Any thread.
    static TensorFlowAudioEngine* getInstance(std::string model, std::string labels);

    // An engine of the caller's own (tests, benchmarks): null after a failed construction.
    static std::unique_ptr<TensorFlowAudioEngine> create(const std::string& model, const std::string& labels);

    // Replaces the log of every sound engine (not the object engine's). Prints to standard
    // output until set.
    static void setLogFunc(LogFunc func);

    // Thread count set on the interpreter before every run; -1 leaves the interpreter's own.
    void setThreadNum(int threads) { interpreter_threads.store(threads); }

    // The class names, class c on line c.
    const std::vector<std::string>& labels() const { return label_lines; }

    // Every class with its score averaged over the first six frames, best first. At most
    // kInputSamples samples are read; with fewer, the rest of the input is silence. Empty
    // when the model fails to run or the label list has fewer lines than classes (logged);
    // the engine stays usable.
    std::vector<SoundResult> infer(const float* samples, size_t count);

    // The model's score output (`rows` rows of 521 floats, in time order) made into one
    // record per class: the mean of the first six rows, labelled by line, best first. Empty
    // with fewer than six rows or fewer labels than classes.
    static std::vector<SoundResult> averageScores(const float* scores, size_t rows,
                                                  const std::vector<std::string>& labels);

    ~TensorFlowAudioEngine();
    TensorFlowAudioEngine(const TensorFlowAudioEngine&) = delete;
    TensorFlowAudioEngine& operator=(const TensorFlowAudioEngine&) = delete;

private:
    TensorFlowAudioEngine(const std::string& model, const std::string& labels);
    bool build(const std::string& modelBytes, const std::string& labels);

    bool tensorflow_error = false;
    bool input_is_quantized = true;
    std::atomic<int> interpreter_threads{1};
    std::unique_ptr<char[]> model_buffer;  // model_size + 4 bytes; the copy starts 4-aligned in it
    std::unique_ptr<tflite::impl::FlatBufferModel> model;
    std::unique_ptr<tflite::impl::Interpreter> interpreter;
    std::vector<std::string> label_lines;
};
