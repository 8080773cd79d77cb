#pragma once

// The camera picture the JPEG benchmarks work on.
#include <cstdlib>
#include <vector>

#include "core/foundation/JpegUtils.h"

namespace benchframe {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A camera-like 1080p frame: smooth gradients with fine texture, RGB.
inline std::vector<unsigned char> rgb() {
    std::vector<unsigned char> p(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            unsigned char* px = &p[(size_t(y) * kWidth + x) * 3];
            px[0] = static_cast<unsigned char>(x * 255 / kWidth);
            px[1] = static_cast<unsigned char>(y * 255 / kHeight);
            px[2] = static_cast<unsigned char>((x * 7 + y * 13) % 64 + 96);
        }
    return p;
}

// The frame as the core's quality-90 JPEG, made on the first call.
inline const std::vector<unsigned char>& jpeg() {
    static const std::vector<unsigned char> bytes = [] {
        const std::vector<unsigned char> pixels = rgb();
        unsigned char* out = nullptr;
        unsigned long length = 0;
        if (!imageDataToJPG(pixels.data(), kWidth, kHeight, false, &out, &length)) std::abort();
        std::vector<unsigned char> copy(out, out + length);
        std::free(out);
        return copy;
    }();
    return bytes;
}

}  // namespace benchframe
