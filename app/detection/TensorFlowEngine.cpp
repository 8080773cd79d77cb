/*
 * Finds objects in a picture with a TensorFlow Lite detection model and can draw the kept ones
 * into it. infer scales the picture onto a grey canvas of the model's input size, fills the input
 * tensor from it, runs the interpreter and passes four outputs, the label lines and the category
 * switches to ObjectDecoder. The Letterbox made in fillInput goes along, since it records where
 * the picture lies on the canvas. Switches, preview flag and thread count are atomics; the
 * interpreter and the two image buffers are not guarded, so calls to infer or fillInput must not
 * overlap.
 */
#include "app/detection/TensorFlowEngine.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "app/detection/BuiltinModels.h"
#include "app/detection/EngineSupport.h"
#include "tensorflow/lite/stderr_reporter.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "tensorflow/lite/model_builder.h"

namespace {

const std::vector<const char*> kPersonLabels = {"person"};
const std::vector<const char*> kVehicleLabels = {"car", "truck", "bus", "motorcycle", "bicycle"};
const std::vector<const char*> kAnimalLabels = {"dog", "cat", "horse", "sheep", "cow", "bear", "bird"};

std::atomic<TensorFlowEngine::LogFunc> g_logFunc{nullptr};

TensorFlowEngine::LogFunc logFunc() {
    TensorFlowEngine::LogFunc f = g_logFunc.load();
    return f ? f : printEngineLineToStdout;
}

// Provides the detection post-processing operator among the built-ins. Made when the
// program loads, so it outlives every engine, the one kept until exit included.
tflite::ops::builtin::BuiltinOpResolver g_resolver;

// HSV (saturation and value 1) to red, green, blue, each component x 255 truncated.
cv::Scalar hueColour(double hue) {
    // Example: hue 0.25 gives h6 = 1.5, so sector 1 with f = 0.5 and q = 0.5; red 0.5, green 1 and
    // blue 0 become (127, 255, 0).
    const double h6 = hue * 6;
    const int sector = static_cast<int>(h6) % 6;
    const double f = h6 - static_cast<int>(h6);
    const double q = 1 - f;
    const double t = f;
    double r = 0, g = 0, b = 0;
    switch (sector) {
        case 0: r = 1, g = t, b = 0; break;
        case 1: r = q, g = 1, b = 0; break;
        case 2: r = 0, g = 1, b = t; break;
        case 3: r = 0, g = q, b = 1; break;
        case 4: r = t, g = 0, b = 1; break;
        default: r = 1, g = 0, b = q; break;
    }
    return cv::Scalar(static_cast<int>(r * 255), static_cast<int>(g * 255), static_cast<int>(b * 255), 0);
}

// The span only points into the tensor, so it has to be used before the interpreter runs or
// allocates again. A missing, non-float or unallocated tensor gives an empty span.
std::span<const float> floatOutput(const TfLiteTensor* t) {
    if (!t || t->type != kTfLiteFloat32 || !t->data.f) return {};
    return {t->data.f, t->bytes / sizeof(float)};
}

}  // namespace

void TensorFlowEngine::setLogFunc(LogFunc func) { g_logFunc.store(func); }

TensorFlowEngine* TensorFlowEngine::getInstance(std::string model, std::string labels) {
    return theEngine<TensorFlowEngine>(model, labels);
}

std::unique_ptr<TensorFlowEngine> TensorFlowEngine::create(const std::string& model, const std::string& labels) {
    std::unique_ptr<TensorFlowEngine> engine(new TensorFlowEngine(model, labels));
    if (engine->tensorflow_error) {
        logFunc()("tflite: _instance->tensorflow_error");
        return nullptr;
    }
    return engine;
}

TensorFlowEngine::~TensorFlowEngine() = default;

bool TensorFlowEngine::fail(const char* message) {
    logFunc()("%s", message);
    return false;
}

TensorFlowEngine::TensorFlowEngine(const std::string& modelBytes, const std::string& labels) {
    if (!g_logFunc.load()) g_logFunc.store(printEngineLineToStdout);
    // Every key is inserted here, before the engine is handed out. Later calls change only the
    // atomic values, never the map's structure, which lets the switches be set while infer walks
    // the map.
    for (const auto* list : {&kPersonLabels, &kVehicleLabels, &kAnimalLabels})
        for (const char* label : *list) category_enabled[label] = false;
    tensorflow_error = !build(modelBytes, labels);
}

bool TensorFlowEngine::build(const std::string& modelBytes, const std::string& labels) {
    label_lines = BuiltinModels::splitLabels(labels);

    const size_t size = modelBytes.size();
    const char* aligned = alignedModelCopy(modelBytes, model_buffer);
    logFunc()("tflite: image model_file size %zu, labels %zu", size, label_lines.size());

    // Verified first: a damaged file would otherwise be read past its end by the builder.
    model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(aligned, size, nullptr, tflite::DefaultErrorReporter());
    if (!model) return fail("tflite: Failed to mmap model");
    tflite::InterpreterBuilder(*model, g_resolver)(&interpreter);
    if (!interpreter) return fail("tflite: Failed to construct interpreter.");
    if (interpreter->AllocateTensors() != kTfLiteOk) return fail("tflite: interpreter->AllocateTensors() != kTfLiteOk.");

    const TfLiteTensor* input = interpreter->inputs().empty() ? nullptr : interpreter->input_tensor(0);
    if (!input) return fail("tflite: Input data type is not supported.");
    if (input->type == kTfLiteFloat32)
        input_is_quantized = false;
    else if (input->type == kTfLiteUInt8)
        input_is_quantized = true;
    else
        return fail("tflite: Input data type is not supported.");
    // The canvas is the input picture: one picture of rows x columns x red, green, blue.
    const TfLiteIntArray* dims = input->dims;
    // For example 1 x 300 x 300 x 3 passes. fillInput relies on this shape when it writes width x
    // height x 3 values into the tensor without a further check.
    if (!dims || dims->size != 4 || dims->data[0] != 1 || dims->data[1] < 1 || dims->data[2] < 1 ||
        dims->data[3] != 3)
        return fail("tflite: Input shape is not supported.");
    canvas_height = dims->data[1];
    canvas_width = dims->data[2];

    const size_t n = label_lines.size();
    colours.reserve(n);
    for (size_t i = 0; i < n; ++i) colours.push_back(hueColour(static_cast<double>(i) / static_cast<double>(n)));
    return true;
}

void TensorFlowEngine::setCategory(const std::vector<const char*>& labels, bool on) {
    // at throws for a label the constructor did not insert, instead of adding a key while infer
    // may be reading the map.
    for (const char* label : labels) category_enabled.at(label).store(on);
}

void TensorFlowEngine::detectPerson(bool on) { setCategory(kPersonLabels, on); }
void TensorFlowEngine::detectVehicle(bool on) { setCategory(kVehicleLabels, on); }
void TensorFlowEngine::detectAnimal(bool on) { setCategory(kAnimalLabels, on); }
void TensorFlowEngine::setPreview(bool on) { preview_enabled.store(on); }
void TensorFlowEngine::setThreadNum(int threads) { interpreter_threads.store(threads); }

bool TensorFlowEngine::fillInput(const cv::Mat& image, Letterbox& box) {
    // The canvas takes the picture's pixels as they are: any other kind would be read as
    // the wrong number of bytes.
    if (image.empty() || image.type() != CV_8UC3) {
        logFunc()("tflite: picture is not 8-bit with three channels (type %d, %d x %d)", image.type(), image.cols,
                  image.rows);
        return false;
    }

    box = ObjectDecoder::letterbox(image.cols, image.rows, canvas_width, canvas_height);
    cv::resize(image, resized, cv::Size(box.width, box.height), 0, 0, cv::INTER_LINEAR);
    // create keeps the old buffer when size and type are unchanged, so the grey fill is needed to
    // wipe the previous picture from the borders.
    canvas.create(canvas_height, canvas_width, CV_8UC3);
    canvas.setTo(cv::Scalar(128, 128, 128));
    resized.copyTo(canvas(cv::Rect(box.left, box.top, box.width, box.height)));

    const size_t values = static_cast<size_t>(canvas_width) * canvas_height * 3;
    // A matrix made by create is continuous, so all rows can be read as one run of bytes.
    const uint8_t* pixels = canvas.ptr<uint8_t>();
    if (input_is_quantized) {
        std::memcpy(interpreter->typed_input_tensor<uint8_t>(0), pixels, values);
    } else {
        float* in = interpreter->typed_input_tensor<float>(0);
        // Maps 0..255 to -1..1: 0 becomes -1, 255 becomes 1 and the grey 128 about 0.004.
        for (size_t i = 0; i < values; ++i) in[i] = (static_cast<float>(pixels[i]) - 127.5f) / 127.5f;
    }
    return true;
}

std::vector<DetectionResult> TensorFlowEngine::infer(cv::Mat image) {
    Letterbox box;
    if (!fillInput(image, box)) return {};

    const int threads = interpreter_threads.load();
    if (threads != -1) interpreter->SetNumThreads(threads);
    if (interpreter->Invoke() != kTfLiteOk) {
        logFunc()("tflite: Failed to invoke!\n");
        return {};
    }
    if (interpreter->outputs().size() < 4) return {};

    DetectionOutputs outputs;
    outputs.boxes = floatOutput(interpreter->output_tensor(0));
    outputs.classes = floatOutput(interpreter->output_tensor(1));
    outputs.scores = floatOutput(interpreter->output_tensor(2));
    outputs.count = floatOutput(interpreter->output_tensor(3));

    // Each switch is read once into a plain map, so a change made meanwhile cannot alter the
    // decisions within this picture.
    std::map<std::string, bool> enabled;
    for (const auto& [label, on] : category_enabled) enabled.emplace(label, on.load());
    const std::vector<KeptDetection> kept = ObjectDecoder::keep(outputs, {&label_lines, &enabled, box});

    const bool preview = preview_enabled.load();
    // Drawing comes after the input was filled and the model run, so this picture's boxes do not
    // reach the model. k.line picks the colour.
    for (const KeptDetection& k : kept) {
        logFunc()("tflite: %s %f", k.result.label.c_str(), k.result.score);
        if (preview) draw(image, k.result, k.line);
    }
    return ObjectDecoder::ranked(kept);
}

void TensorFlowEngine::draw(cv::Mat& image, const DetectionResult& r, size_t line) const {
    // Line widths and text grow with the picture: 1920 x 1080 gives sum 3000, thickness 3,
    // fontScale 1.5 and textThickness 1.
    const int sum = image.cols + image.rows;
    const int thickness = static_cast<int>(sum * 0.6 / 600);
    const double fontScale = sum * 0.5 / 1000;
    const int textThickness = thickness / 2;
    const cv::Scalar colour = colours.at(line);
    const int font = cv::FONT_HERSHEY_SIMPLEX;

    cv::rectangle(image, cv::Point(static_cast<int>(r.x0), static_cast<int>(r.y0)),
                  cv::Point(static_cast<int>(r.x1), static_cast<int>(r.y1)), colour, thickness, cv::LINE_8);
    int baseline = 0;
    // Measured with the font, scale and thickness putText uses below; otherwise the filled box
    // would not fit the text.
    const cv::Size text = cv::getTextSize(r.label, font, fontScale, textThickness, &baseline);
    cv::rectangle(image, cv::Point(static_cast<int>(r.x0), static_cast<int>(r.y0)),
                  cv::Point(static_cast<int>(r.x0 + text.width + 4), static_cast<int>(r.y0 + text.height + 6)), colour,
                  cv::FILLED);
    // putText takes the left end of the baseline, hence the added text height. The text starts 2
    // pixels in from the filled box's left edge and 3 below its top.
    cv::putText(image, r.label, cv::Point(static_cast<int>(r.x0 + 2), static_cast<int>(r.y0 + 3 + text.height)), font,
                fontScale, cv::Scalar(255, 255, 255), textThickness, cv::LINE_AA);
}
