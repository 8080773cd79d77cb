#pragma once

#include <string>

// One object the object detector kept, in pixels of the picture it was given. The edges
// keep their fractions; x0 and y0 are negative for a box that reaches into the grey band
// left of or above the picture, x1 and y1 never exceed the picture's width and height.
struct DetectionResult {
    std::string label;  // the label line of the detected class
    float score = 0;    // 0.5 to 1
    float x0 = 0;       // left
    float y0 = 0;       // top
    float x1 = 0;       // right
    float y1 = 0;       // bottom
};
