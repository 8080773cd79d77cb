#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tflite {
namespace impl {
class FlatBufferModel;
class Interpreter;
}  // namespace impl
}  // namespace tflite

// The sound classifier over the built-in sound model. So far it is only made: the model is
// verified and its interpreter built, with the class names; classifying comes with the sound
// detection that uses it.
//
// Threads: the application's start-up thread creates the one engine; getInstance and
// setLogFunc may be called from any thread.
class TensorFlowAudioEngine {
public:
    // printf-style; the hub passes the core's `log`.
    using LogFunc = void (*)(const char* fmt, ...);

    // The one engine. Without one yet: null for an empty model (nothing is built), else the
    // engine built from the model bytes and the class names (one per line), or null when the
    // model does not build (logged; a later call tries again). With one: that engine,
    // whatever the arguments.
    static TensorFlowAudioEngine* getInstance(const std::string& model, const std::string& labels);

    // Replaces the log of the engine; may be called before it exists. Prints to standard
    // output until set.
    static void setLogFunc(LogFunc func);

    // The class names, class c on line c.
    const std::vector<std::string>& labels() const { return label_lines; }

    ~TensorFlowAudioEngine();
    TensorFlowAudioEngine(const TensorFlowAudioEngine&) = delete;
    TensorFlowAudioEngine& operator=(const TensorFlowAudioEngine&) = delete;

private:
    TensorFlowAudioEngine() = default;
    // False after logging the first failure.
    bool build(const std::string& modelBytes, const std::string& labels);

    // The model's bytes, read in place by the interpreter (a heap copy: at least 8-aligned).
    std::string model_bytes;
    std::unique_ptr<tflite::impl::FlatBufferModel> model;
    std::unique_ptr<tflite::impl::Interpreter> interpreter;
    std::vector<std::string> label_lines;
};
