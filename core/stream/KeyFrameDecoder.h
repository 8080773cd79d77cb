#pragma once

#include <cstdint>
#include <string>

extern "C" {
struct AVCodecContext;
struct AVFrame;
struct SwsContext;
}

// Decodes single video frames with FFmpeg on a bare codec context, draining the decoder so
// that a stream with B-frames (a reorder delay) still gives its one picture, and scales a
// picture to packed RGBA with bilinear filtering. It decodes for a small still: one thread,
// no loop filter (the deblocking is lost in the scaling) and the codec's fast shortcuts. The
// snapshot maker keeps one for its stream: the decoder and the scaler stay open from picture
// to picture and are made again only when the codec, the size or the parameter sets change.
// One thread.
class KeyFrameDecoder {
public:
    KeyFrameDecoder();
    ~KeyFrameDecoder();
    KeyFrameDecoder(const KeyFrameDecoder&) = delete;
    KeyFrameDecoder& operator=(const KeyFrameDecoder&) = delete;

    // Opens the decoder for the codec that `codecTag` names (MOV/MP4 video tags first, then
    // AVI), with the picture size and the codec configuration; without such a decoder, the
    // H.264 decoder with no size and no configuration. A decoder already open with the same
    // four is kept. `minRows`: where the codec can decode at a reduced size, it decodes at
    // the smallest that still has that many rows. False when none opens.
    bool open(uint32_t codecTag, int width, int height, const std::string& config, int minRows = 0);
    // Decodes one packet to a picture; false when it gives none (bad data, nothing decoded).
    // Each packet is decoded on its own, as by a freshly opened decoder.
    bool decode(const uint8_t* data, int size, bool key, int64_t time);
    // The last decoded picture; valid after decode returned true.
    const AVFrame* picture() const { return m_frame; }
    int pictureWidth() const;
    int pictureHeight() const;
    // The decoder's codec (an AVCodecID), 0 before open.
    int codecId() const;
    // How many times a decoder was opened (tests and diagnostics).
    int opens() const { return m_opens; }

    // The width a picture of W x H takes at `rows` rows, keeping its aspect ratio (single
    // precision, truncated, as the apps expect).
    static int scaledWidth(int width, int height, int rows);
    // Scales the last picture to `width` x `rows` packed RGBA rows (no padding) into `out`;
    // false when the scaler cannot be made or fails.
    bool toRgba(int width, int rows, std::string& out);

private:
    AVCodecContext* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_scaler = nullptr;
    // What the open decoder was opened with.
    uint32_t m_tag = 0;
    int m_width = 0, m_height = 0, m_minRows = 0;
    std::string m_config;
    int m_opens = 0;
};
