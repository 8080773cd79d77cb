#pragma once

#include <string>

// The application's entry functions that the core's detection service calls.
class JavaFunc {
public:
    // Runs the application's object detector on a JPEG snapshot. The JPEG is decoded to
    // red, green, blue pixels, reduced to a half, a quarter or an eighth when it is more
    // than 640, 1280 or 2560 rows high (a greyscale JPEG is widened to three channels).
    // Returns the compact JSON text of an array with one object per detection, best score
    // first: "label", "score", "x0", "y0", "x1", "y1" (pixels of the decoded picture).
    // "[]" for a JPEG that does not decode or while there is no detector. Called by the
    // detection worker only: calls must not overlap.
    static std::string Java_infer(void* jpeg, unsigned long length);
};
