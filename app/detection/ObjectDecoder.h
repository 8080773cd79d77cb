#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "app/detection/DetectionResult.h"

// Where a picture of W x H pixels lands on the detector's square-ish input canvas: scaled
// by one factor to fit, centred, the rest grey.
struct Letterbox {
    int canvasWidth = 0;
    int canvasHeight = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    float scale = 0;  // computed in double, kept as float: the box mapping uses this value
    int width = 0;    // integer part of scale x imageWidth
    int height = 0;
    int left = 0;     // (canvasWidth - width) / 2, integer division
    int top = 0;
};

// The four outputs of the detection post-processing, as the interpreter holds them. A span
// is empty when its tensor is not 32-bit float.
struct DetectionOutputs {
    std::span<const float> boxes;    // top, left, bottom, right per row, fractions of the canvas
    std::span<const float> classes;  // class id per row
    std::span<const float> scores;   // score per row
    std::span<const float> count;    // the integer part of the first value is the row count
};

// What decides which rows are kept and how their boxes map back.
struct DetectionRules {
    const std::vector<std::string>* labels = nullptr;  // class c is line c + 1
    // Label -> switched on; a label missing here is never kept.
    const std::map<std::string, bool>* enabled = nullptr;
    Letterbox box;
};

// A kept row: the record and the label line its colour comes from.
struct KeptDetection {
    DetectionResult result;
    size_t line = 0;
};

// The object detector's arithmetic without the interpreter: the letterbox of a picture and
// the decoding of the post-processing outputs. Pure functions, callable from any thread.
class ObjectDecoder {
public:
    // Lowest score kept; a row of exactly this score is kept.
    static constexpr float kMinScore = 0.5f;

    // The letterbox of a `width` x `height` picture (both at least 1) on the canvas.
    static Letterbox letterbox(int width, int height, int canvasWidth, int canvasHeight);

    // The rows that pass, in output order: score at least kMinScore, a class id with a label
    // line, that label switched on. Boxes are mapped back to picture pixels; right and
    // bottom edges beyond the picture become its width and height. A count beyond the rows
    // every output holds is cut to them (below 0: none); a class id without its label line
    // skips the row. No float scores: nothing.
    static std::vector<KeptDetection> keep(const DetectionOutputs& outputs, const DetectionRules& rules);

    // The records ordered by score, highest first (equal scores keep their order).
    static std::vector<DetectionResult> ranked(const std::vector<KeptDetection>& kept);
};
