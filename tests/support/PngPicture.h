#pragma once

#include <png.h>

#include <string>

#include <opencv2/core.hpp>

// A PNG file as 8-bit red, green, blue pixels (alpha dropped, grey widened), as the hub hands
// pictures to the object detector; empty when the file does not read. Read with libpng's
// simplified API: OpenCV's own reader drags in GDAL, whose locks the thread sanitizer flags.
inline cv::Mat readPngRgb(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    cv::Mat rgb(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC3);
    if (!png_image_finish_read(&image, nullptr, rgb.data, static_cast<png_int_32>(rgb.step[0]), nullptr)) {
        png_image_free(&image);
        return {};
    }
    return rgb;
}
