#include "app/detection/ObjectDecoder.h"

#include <algorithm>
#include <cmath>

Letterbox ObjectDecoder::letterbox(int width, int height, int canvasWidth, int canvasHeight) {
    Letterbox box;
    box.canvasWidth = canvasWidth;
    box.canvasHeight = canvasHeight;
    box.imageWidth = width;
    box.imageHeight = height;
    box.scale = static_cast<float>(std::min(static_cast<double>(canvasWidth) / width,
                                            static_cast<double>(canvasHeight) / height));
    // The float product, as the box mapping sees the picture. Rounding can carry it a
    // hair past the canvas; the resized picture must still fit.
    box.width = std::min(canvasWidth, std::max(1, static_cast<int>(box.scale * width)));
    box.height = std::min(canvasHeight, std::max(1, static_cast<int>(box.scale * height)));
    box.left = (canvasWidth - box.width) / 2;
    box.top = (canvasHeight - box.height) / 2;
    return box;
}

namespace {

// How many rows the post-processing reported, within what every output holds.
size_t rowCount(const DetectionOutputs& outputs) {
    const size_t rows = std::min({outputs.boxes.size() / 4, outputs.classes.size(), outputs.scores.size()});
    if (outputs.count.empty()) return 0;
    const float reported = outputs.count[0];
    if (!(reported >= 1.0f)) return 0;  // also NaN
    if (reported >= static_cast<float>(rows)) return rows;
    return static_cast<size_t>(reported);
}

// Line c + 1 for the class value, or 0 when the value names no line past the placeholder.
size_t labelLine(float value, size_t lines) {
    if (lines < 2 || !(value > -1.0f) || value >= static_cast<float>(lines - 1)) return 0;
    return static_cast<size_t>(static_cast<int>(value)) + 1;
}

}  // namespace

std::vector<KeptDetection> ObjectDecoder::keep(const DetectionOutputs& outputs, const DetectionRules& rules) {
    std::vector<KeptDetection> kept;
    if (!rules.labels || !rules.enabled) return kept;
    const size_t count = rowCount(outputs);
    const Letterbox& b = rules.box;
    const float s = b.scale;
    const float imageW = static_cast<float>(b.imageWidth);
    const float imageH = static_cast<float>(b.imageHeight);
    const float canvasW = static_cast<float>(b.canvasWidth);
    const float canvasH = static_cast<float>(b.canvasHeight);
    // In float, so half a pixel off the integer placement for odd margins.
    const float padX = (canvasW - imageW * s) / 2;
    const float padY = (canvasH - imageH * s) / 2;

    for (size_t i = 0; i < count; ++i) {
        const float score = outputs.scores[i];
        if (!(score >= kMinScore)) continue;
        const size_t line = labelLine(outputs.classes[i], rules.labels->size());
        if (line == 0) continue;
        const std::string& label = (*rules.labels)[line];
        const auto on = rules.enabled->find(label);
        if (on == rules.enabled->end() || !on->second) continue;

        const float* box = &outputs.boxes[i * 4];
        DetectionResult r;
        r.label = label;
        r.score = score;
        r.y0 = (box[0] * canvasH - padY) / s;
        r.x0 = (box[1] * canvasW - padX) / s;
        r.y1 = (box[2] * canvasH - padY) / s;
        r.x1 = (box[3] * canvasW - padX) / s;
        // Only the far edges are held to the picture: a box reaching into the band on the
        // left or top keeps its negative edge.
        if (r.x0 > imageW) r.x0 = imageW;
        if (r.x1 > imageW) r.x1 = imageW;
        if (r.y0 > imageH) r.y0 = imageH;
        if (r.y1 > imageH) r.y1 = imageH;
        kept.push_back({std::move(r), line});
    }
    return kept;
}

std::vector<DetectionResult> ObjectDecoder::ranked(const std::vector<KeptDetection>& kept) {
    std::vector<DetectionResult> list;
    list.reserve(kept.size());
    for (const KeptDetection& k : kept) list.push_back(k.result);
    std::stable_sort(list.begin(), list.end(),
                     [](const DetectionResult& a, const DetectionResult& b) { return a.score > b.score; });
    return list;
}
