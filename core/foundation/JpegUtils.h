#pragma once

// JPEG encoding and decoding of camera pictures over libjpeg-turbo.
//
// Pixel buffers have no row padding; rows run top to bottom, pixels left to right.
// RGB is 3 bytes a pixel (red, green, blue); the four-byte form takes the first three
// bytes of each pixel as red, green, blue and ignores the fourth (RGBA); greyscale is 1.
//
// One process-wide mutex is held for the whole of every encode and decode: calls from
// any thread are safe and run one at a time.
//
// Buffers handed out are allocated with malloc and owned by the caller, who releases
// them with free. On failure the buffer output is null and the counts are 0; nothing
// stays allocated and the reason goes to `log`.

// Encodes `width` x `height` pixels (RGB, or the four-byte form when `fourByte`) as a
// baseline JPEG of quality 90 and `targetWidth` x `targetHeight` pixels (the picture is
// scaled first when the target differs). False for a missing picture, a size of 0 or
// less, or a library error.
bool imageDataToJPGResize(const unsigned char* pixels, int width, int height, bool fourByte, int targetWidth,
                          int targetHeight, unsigned char** outBuffer, unsigned long* outLength);

// imageDataToJPGResize at the picture's own size.
bool imageDataToJPG(const unsigned char* pixels, int width, int height, bool fourByte, unsigned char** outBuffer,
                    unsigned long* outLength);

// Decodes `length` JPEG bytes into pixels: RGB for colour pictures, 1 byte a pixel for
// greyscale ones or when `greyscale` asks for it. A `scaleNum` of -1 reduces by the
// picture's height (up to 640 rows 1/1, to 1280 1/2, to 2560 1/4, above 1/8); any
// other scale goes to the library as it is. On success *outSize is
// width x height x components. Empty, non-JPEG, or corrupt header data fail, and so does
// a header declaring a side beyond kJpegMaxSide (checked before any pixel work); damage
// the library can skip (a cut-off scan) still gives a picture.
constexpr int kJpegMaxSide = 8192;
bool JPGDecode(const unsigned char* jpeg, unsigned long length, unsigned char** outPixels, unsigned long* outSize,
               int* outWidth, int* outHeight, bool greyscale, int scaleNum, int scaleDenom);
