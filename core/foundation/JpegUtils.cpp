#include "core/foundation/JpegUtils.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "core/foundation/LinuxLock.h"
#include "core/foundation/Log.h"
#include "core/foundation/ScopedLock.h"

namespace {

// Serialises every JPEG call in the process; constructed before main.
LinuxLock g_jpegLock;

constexpr int kQuality = 90;

// The library's own working memory per call (progressive pictures keep all their
// coefficients). A header can claim 65500 x 65500 pixels; past this the call fails
// instead of allocating tens of gigabytes.
constexpr long kMaxLibraryMemory = 512L * 1024 * 1024;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using MallocBuffer = std::unique_ptr<unsigned char, FreeDeleter>;

// The library's error manager, extended with where to return to and the message.
struct ErrorManager {
    jpeg_error_mgr pub;  // first, so the library's pointer converts back
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    log("jpegErrorExit %s", err->message);
    longjmp(err->jump, 1);
}

// Warnings (damage the library skips) go to the log instead of standard error.
void jpegOutputMessage(j_common_ptr cinfo) {
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    log("jpeg warning %s", message);
}

void installErrorManager(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.output_message = jpegOutputMessage;
    err.message[0] = '\0';
}

// Runs a group of library calls. A fatal library error jumps back here only, and the
// call returns false: `step` must hold no object with a destructor, so the jump skips
// nothing but the library's own C frames.
template <typename Step>
__attribute__((noinline)) bool guarded(ErrorManager& err, Step&& step) {
    if (setjmp(err.jump) != 0) return false;
    return step();
}

// A growing output buffer that stays ours until it is handed out, so a compression
// that fails halfway can still free it.
struct MemoryDestination {
    jpeg_destination_mgr pub;  // first, so the library's pointer converts back
    unsigned char* buffer;
    size_t capacity;
    size_t length;
};

constexpr size_t kFirstOutputSize = 64 * 1024;

void initDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    dest->buffer = static_cast<unsigned char*>(std::malloc(kFirstOutputSize));
    if (dest->buffer == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    dest->capacity = kFirstOutputSize;
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = dest->capacity;
}

boolean growDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    void* grown = std::realloc(dest->buffer, dest->capacity * 2);
    if (grown == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    dest->buffer = static_cast<unsigned char*>(grown);
    dest->pub.next_output_byte = dest->buffer + dest->capacity;
    dest->pub.free_in_buffer = dest->capacity;
    dest->capacity *= 2;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<MemoryDestination*>(cinfo->dest);
    dest->length = dest->capacity - dest->pub.free_in_buffer;
}

struct Compressor {
    Compressor() {
        std::memset(&cinfo, 0, sizeof cinfo);
        std::memset(&dest, 0, sizeof dest);
        installErrorManager(err);
        cinfo.err = &err.pub;
        dest.pub.init_destination = initDestination;
        dest.pub.empty_output_buffer = growDestination;
        dest.pub.term_destination = termDestination;
    }
    ~Compressor() {
        std::free(dest.buffer);
        jpeg_destroy_compress(&cinfo);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    jpeg_compress_struct cinfo;
    ErrorManager err;
    MemoryDestination dest;
};

struct Decompressor {
    Decompressor() {
        std::memset(&cinfo, 0, sizeof cinfo);
        installErrorManager(err);
        cinfo.err = &err.pub;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    jpeg_decompress_struct cinfo;
    ErrorManager err;
};

// Box-filter resampling of an RGB picture: each output pixel is the mean of the input
// pixels it covers (at least one, so enlarging repeats pixels).
void scaleRgb(const unsigned char* src, int width, int height, unsigned char* dst, int targetWidth, int targetHeight) {
    // The columns each output pixel covers are the same on every row.
    std::vector<int> columnStart(static_cast<size_t>(targetWidth)), columnEnd(static_cast<size_t>(targetWidth));
    for (int tx = 0; tx < targetWidth; ++tx) {
        columnStart[tx] = int(int64_t(tx) * width / targetWidth);
        columnEnd[tx] = std::max(columnStart[tx] + 1, int(int64_t(tx + 1) * width / targetWidth));
    }
    for (int ty = 0; ty < targetHeight; ++ty) {
        const int y0 = int(int64_t(ty) * height / targetHeight);
        const int y1 = std::max(y0 + 1, int(int64_t(ty + 1) * height / targetHeight));
        for (int tx = 0; tx < targetWidth; ++tx) {
            const int x0 = columnStart[tx];
            const int x1 = columnEnd[tx];
            uint64_t sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y) {
                const unsigned char* p = src + (size_t(y) * width + x0) * 3;
                for (int x = x0; x < x1; ++x, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
            const uint64_t count = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            unsigned char* out = dst + (size_t(ty) * targetWidth + tx) * 3;
            for (int c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>((sum[c] + count / 2) / count);
        }
    }
}

// The denominator of the automatic reduction: decoded pictures stay at most 640 rows
// high for pictures up to 5120 rows.
unsigned int automaticDenominator(JDIMENSION imageHeight) {
    if (imageHeight <= 640) return 1;
    if (imageHeight <= 1280) return 2;
    if (imageHeight <= 2560) return 4;
    return 8;
}

bool fail(const char* function, const char* message) {
    log("%s exception %s", function, message);
    return false;
}

}  // namespace

bool imageDataToJPGResize(const unsigned char* pixels, int width, int height, bool fourByte, int targetWidth,
                          int targetHeight, unsigned char** outBuffer, unsigned long* outLength) {
    static const char kFunction[] = "imageDataToJPGResize";
    ScopedLock guard(&g_jpegLock);
    *outBuffer = nullptr;
    *outLength = 0;
    if (pixels == nullptr || width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return fail(kFunction, "invalid picture size");

    const size_t pixelCount = size_t(width) * size_t(height);
    const unsigned char* rgb = pixels;
    MallocBuffer converted;
    if (fourByte) {
        converted.reset(static_cast<unsigned char*>(std::malloc(pixelCount * 3)));
        if (!converted) return fail(kFunction, "out of memory");
        for (size_t i = 0; i < pixelCount; ++i) std::memcpy(converted.get() + i * 3, pixels + i * 4, 3);
        rgb = converted.get();
    }
    MallocBuffer scaled;
    if (targetWidth != width || targetHeight != height) {
        scaled.reset(static_cast<unsigned char*>(std::malloc(size_t(targetWidth) * size_t(targetHeight) * 3)));
        if (!scaled) return fail(kFunction, "out of memory");
        scaleRgb(rgb, width, height, scaled.get(), targetWidth, targetHeight);
        rgb = scaled.get();
    }

    Compressor c;
    const bool ok = guarded(c.err, [&] {
        jpeg_create_compress(&c.cinfo);
        c.cinfo.dest = &c.dest.pub;
        c.cinfo.image_width = static_cast<JDIMENSION>(targetWidth);
        c.cinfo.image_height = static_cast<JDIMENSION>(targetHeight);
        c.cinfo.input_components = 3;
        c.cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c.cinfo);
        jpeg_set_quality(&c.cinfo, kQuality, TRUE);
        jpeg_start_compress(&c.cinfo, TRUE);
    const size_t stride = size_t(targetWidth) * 3;
        while (c.cinfo.next_scanline < c.cinfo.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(rgb + c.cinfo.next_scanline * stride);
            jpeg_write_scanlines(&c.cinfo, &row, 1);
        }
        jpeg_finish_compress(&c.cinfo);
        return true;
    });
    if (!ok) return fail(kFunction, c.err.message);
    *outBuffer = c.dest.buffer;
    *outLength = c.dest.length;
    c.dest.buffer = nullptr;
    return true;
}

bool imageDataToJPG(const unsigned char* pixels, int width, int height, bool fourByte, unsigned char** outBuffer,
                    unsigned long* outLength) {
    return imageDataToJPGResize(pixels, width, height, fourByte, width, height, outBuffer, outLength);
}

bool JPGDecode(const unsigned char* jpeg, unsigned long length, unsigned char** outPixels, unsigned long* outSize,
               int* outWidth, int* outHeight, bool greyscale, int scaleNum, int scaleDenom) {
    static const char kFunction[] = "JPGDecode";
    ScopedLock guard(&g_jpegLock);
    *outPixels = nullptr;
    *outSize = 0;
    *outWidth = 0;
    *outHeight = 0;

    Decompressor d;
    MallocBuffer pixels;
    size_t size = 0;
    const bool ok = guarded(d.err, [&] {
        jpeg_create_decompress(&d.cinfo);
        d.cinfo.mem->max_memory_to_use = kMaxLibraryMemory;
        jpeg_mem_src(&d.cinfo, jpeg, length);
        jpeg_read_header(&d.cinfo, TRUE);
        // The header is all that was read: a picture no camera sends ends here, before its
        // pixels are allocated and decoded under the process-wide lock.
        if (d.cinfo.image_width > kJpegMaxSide || d.cinfo.image_height > kJpegMaxSide) {
            std::snprintf(d.err.message, sizeof d.err.message, "picture of %u x %u beyond %d x %d",
                          static_cast<unsigned>(d.cinfo.image_width), static_cast<unsigned>(d.cinfo.image_height),
                          kJpegMaxSide, kJpegMaxSide);
            return false;
        }
        if (greyscale) d.cinfo.out_color_space = JCS_GRAYSCALE;
        if (scaleNum == -1) {
            d.cinfo.scale_num = 1;
            d.cinfo.scale_denom = automaticDenominator(d.cinfo.image_height);
        } else {
            d.cinfo.scale_num = static_cast<unsigned int>(scaleNum);
            d.cinfo.scale_denom = static_cast<unsigned int>(scaleDenom);
        }
        jpeg_start_decompress(&d.cinfo);
        const size_t stride = size_t(d.cinfo.output_width) * size_t(d.cinfo.output_components);
        size = stride * d.cinfo.output_height;
        pixels.reset(static_cast<unsigned char*>(std::malloc(size)));
        if (!pixels) {
            std::snprintf(d.err.message, sizeof d.err.message, "out of memory for %zu bytes", size);
            return false;
        }
        while (d.cinfo.output_scanline < d.cinfo.output_height) {
            JSAMPROW row = pixels.get() + d.cinfo.output_scanline * stride;
            jpeg_read_scanlines(&d.cinfo, &row, 1);
        }
        jpeg_finish_decompress(&d.cinfo);
        return true;
    });
    if (!ok) return fail(kFunction, d.err.message);
    *outPixels = pixels.release();
    *outSize = size;
    *outWidth = static_cast<int>(d.cinfo.output_width);
    *outHeight = static_cast<int>(d.cinfo.output_height);
    return true;
}
