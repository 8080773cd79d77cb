/*
 * Draws a 100 x 100 icon in memory and stores it as a file in a newly made folder. The bytes are
 * appended strictly in file order: headers, colour rows, then mask, with the put helpers writing
 * the numbers and a per-point function choosing each colour. The finished bytes are built on first
 * use and kept for the rest of the program, while every call to write them makes another folder.
 */
#include "app/tray/TrayIcon.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr int kSide = 100;
constexpr uint32_t kRowBytes = kSide * 3;         // already a multiple of 4
constexpr uint32_t kMaskRowBytes = 16;            // 100 bits padded to 32-bit words
// 40 header bytes + 30,000 colour bytes + 1,600 mask bytes = 31,640.
constexpr uint32_t kBitmapBytes = 40 + kRowBytes * kSide + kMaskRowBytes * kSide;

// Low byte first, as the icon format wants, whatever the machine's own byte order.
void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xffff));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// A camera lens: a blue rounded square, a white ring and a dark centre with a highlight.
void pixel(int x, int y, uint8_t& r, uint8_t& g, uint8_t& b) {
    const double cx = x + 0.5 - kSide / 2.0, cy = y + 0.5 - kSide / 2.0;
    const double d = std::sqrt(cx * cx + cy * cy);
    // Squared distance beyond the inner 68 x 68 square, which rounds the corners at radius 16.
    // Pixel (0, 0) is 15.5 past on both axes, 480.5 > 256, so white; halfway down the left edge
    // only one axis counts, 240.25, so blue.
    const double corner = std::max(std::abs(cx) - 34.0, 0.0) * std::max(std::abs(cx) - 34.0, 0.0) +
                          std::max(std::abs(cy) - 34.0, 0.0) * std::max(std::abs(cy) - 34.0, 0.0);
    r = 255, g = 255, b = 255;  // outside the square: white
    if (corner > 16.0 * 16.0) return;
    r = 24, g = 96, b = 200;
    if (d < 36) r = 245, g = 245, b = 245;
    if (d < 27) r = 20, g = 30, b = 48;
    // The highlight's centre lies 9 up and 9 left of the middle; its radius of 6 keeps it inside
    // the dark disc.
    const double hx = cx + 9, hy = cy + 9;
    if (hx * hx + hy * hy < 36) r = 200, g = 220, b = 255;
}

std::string drawIcon() {
    std::string out;
    out.reserve(kTrayIconBytes);
    put16(out, 0);  // reserved
    put16(out, 1);  // icon
    put16(out, 1);  // one image
    out += static_cast<char>(kSide);
    out += static_cast<char>(kSide);
    out += '\0';  // no palette
    out += '\0';
    put16(out, 1);   // planes
    put16(out, 24);  // bits per pixel
    put32(out, kBitmapBytes);
    // The bitmap starts after the 6-byte file header and this 16-byte entry.
    put32(out, 22);
    // BITMAPINFOHEADER: twice the height (picture and mask), no compression.
    put32(out, 40);
    put32(out, kSide);
    put32(out, kSide * 2);
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, kRowBytes * kSide + kMaskRowBytes * kSide);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int row = kSide - 1; row >= 0; --row) {  // bottom-up
        for (int x = 0; x < kSide; ++x) {
            uint8_t r, g, b;
            pixel(x, row, r, g, b);
            out += static_cast<char>(b);
            out += static_cast<char>(g);
            out += static_cast<char>(r);
        }
    }
    out.append(kMaskRowBytes * kSide, '\0');  // every pixel opaque
    return out;
}

}  // namespace

const std::string& trayIconData() {
    static const std::string data = drawIcon();
    return data;
}

std::string writeTrayIcon(std::string& error) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    // An unset or empty variable, or one naming no directory, falls back to the temporary folder.
    std::string base = runtime && *runtime && std::filesystem::is_directory(runtime, ignored)
                           ? runtime
                           : std::filesystem::temp_directory_path(ignored).string();
    std::string folder = base + "/velqon-systray-XXXXXX";
    // Replaces the X's in `folder` itself, so the file's path can only be built afterwards.
    if (!mkdtemp(folder.data())) {  // mode 0700
        error = "mkdtemp " + folder + ": " + strerror(errno);
        return "";
    }
    const std::string path = folder + "/velqon.ico";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "open " + path + ": " + strerror(errno);
        return "";
    }
    const std::string& data = trayIconData();
    bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    if (close(fd) != 0 || !written) {
        error = "write " + path + ": " + strerror(errno);
        return "";
    }
    return path;
}
