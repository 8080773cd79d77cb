#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/detection/DetectionResult.h"
#include "app/detection/ObjectDecoder.h"

namespace tflite {
namespace impl {
class FlatBufferModel;
class Interpreter;
}  // namespace impl
}  // namespace tflite

// The object detector: finds people, vehicles and animals in one still picture with the
// built-in single-shot detector and reports those of the categories switched on.
//
// Threads: the application's start-up thread creates the one engine and sets its switches;
// the detection worker alone calls infer, never two calls at once (one interpreter, one
// canvas). The switches, the preview flag and the thread count may change at any time and
// count from the next infer.
class TensorFlowEngine {
public:
    // printf-style; the hub passes the core's `log`.
    using LogFunc = void (*)(const char* fmt, ...);

    // The one engine. Without one yet: null for an empty model (nothing is built), else the
    // engine built from the model bytes and the label text, or null after a failed
    // construction (logged; a later call tries again). With one: that engine, whatever the
    // arguments. Callable from any thread; the first creation happens once.
    static TensorFlowEngine* getInstance(std::string model, std::string labels);

    // An engine of the caller's own, outside the one above (tests, benchmarks): null after a
    // failed construction, logged as getInstance logs it.
    static std::unique_ptr<TensorFlowEngine> create(const std::string& model, const std::string& labels);

    // Replaces the log of every engine; set it before creating one. Prints to standard
    // output until set.
    static void setLogFunc(LogFunc func);

    // Switch every label of a category on or off. All are off after construction.
    void detectPerson(bool on);   // "person"
    void detectVehicle(bool on);  // "car", "truck", "bus", "motorcycle", "bicycle"
    void detectAnimal(bool on);   // "dog", "cat", "horse", "sheep", "cow", "bear", "bird"
    // Draw each kept detection into the picture handed to infer. On after construction.
    void setPreview(bool on);
    // Thread count set on the interpreter before every run; -1 leaves the interpreter's
    // own. 1 after construction.
    void setThreadNum(int threads);

    // The kept detections of `image` (8-bit, three interleaved channels red, green, blue,
    // at least 1 x 1), best score first, in its pixels. With preview on, the boxes are
    // drawn into the pixels the caller's picture shares. Empty when nothing passes, when
    // the picture is of another kind (logged) or when the model fails to run.
    std::vector<DetectionResult> infer(cv::Mat image);

    // Steps before the run, alone (benchmarks): letterboxes `image` onto the canvas and
    // fills the model's input from it. False, logged, for a picture of another kind. Same
    // thread rule as infer.
    bool fillInput(const cv::Mat& image, Letterbox& box);
    // The canvas the last infer or fillInput made: inputHeight() rows of inputWidth()
    // red, green, blue pixels.
    const cv::Mat& inputCanvas() const { return canvas; }

    // What the model asks: its input's width and height (the canvas), and whether it takes
    // 8-bit values (else floats).
    int inputWidth() const { return canvas_width; }
    int inputHeight() const { return canvas_height; }
    bool inputIsQuantized() const { return input_is_quantized; }
    // The label lines, line 0 the placeholder.
    const std::vector<std::string>& labels() const { return label_lines; }
    // The drawing colour of a label line: (red, green, blue, 0).
    cv::Scalar colour(size_t line) const { return colours.at(line); }

    ~TensorFlowEngine();
    TensorFlowEngine(const TensorFlowEngine&) = delete;
    TensorFlowEngine& operator=(const TensorFlowEngine&) = delete;

private:
    TensorFlowEngine(const std::string& model, const std::string& labels);
    // Construction after the switches; false after logging the first failure.
    bool build(const std::string& modelBytes, const std::string& labels);
    static bool fail(const char* message);
    void setCategory(const std::vector<const char*>& labels, bool on);
    void draw(cv::Mat& image, const DetectionResult& r, size_t line) const;

    bool tensorflow_error = false;
    bool input_is_quantized = true;
    std::atomic<bool> preview_enabled{true};
    std::atomic<int> interpreter_threads{1};
    std::map<std::string, std::atomic<bool>> category_enabled;

    std::unique_ptr<char[]> model_buffer;  // model_size + 4 bytes; the copy starts 4-aligned in it
    std::unique_ptr<tflite::impl::FlatBufferModel> model;
    std::unique_ptr<tflite::impl::Interpreter> interpreter;
    std::vector<std::string> label_lines;
    std::vector<cv::Scalar> colours;
    int canvas_width = 0;
    int canvas_height = 0;
    cv::Mat resized;  // reused by every infer
    cv::Mat canvas;
};
