#pragma once

// A snapshot page's picture for the program tests: a grey 64 x 48 JPEG file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/foundation/JpegUtils.h"

inline void writeGreyJpeg(const std::filesystem::path& path) {
    std::vector<unsigned char> pixels(64 * 48 * 3, 128);
    unsigned char* jpeg = nullptr;
    unsigned long length = 0;
    ASSERT_TRUE(imageDataToJPG(pixels.data(), 64, 48, false, &jpeg, &length));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(length));
    std::free(jpeg);
}
