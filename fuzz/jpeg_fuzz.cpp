// JPGDecode on arbitrary bytes, with the automatic reduction that every caller uses.
#include <cstdint>
#include <cstdlib>

#include "core/foundation/JpegUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    unsigned char* pixels = nullptr;
    unsigned long count = 0;
    int width = 0;
    int height = 0;
    // Colour and greyscale output both, picked by the input's length.
    const bool greyscale = size % 2 == 1;
    if (JPGDecode(data, size, &pixels, &count, &width, &height, greyscale, -1, 0)) {
        const unsigned long pixelCount = static_cast<unsigned long>(width) * static_cast<unsigned long>(height);
        if (pixels == nullptr || count == 0 || count % pixelCount != 0 || count / pixelCount > 4) std::abort();
        // No picture beyond what a camera sends is decoded, whatever its header declares.
        if (width > kJpegMaxSide || height > kJpegMaxSide) std::abort();
        // Touch every byte: reads past what the library filled show up under the sanitizer.
        unsigned sum = 0;
        for (unsigned long i = 0; i < count; ++i) sum += pixels[i];
        if (sum == 0xFFFFFFFFu) std::abort();
    } else if (pixels != nullptr || count != 0 || width != 0 || height != 0) {
        std::abort();
    }
    std::free(pixels);
    return 0;
}
