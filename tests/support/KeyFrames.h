#pragma once

// One H.264 key frame that ffmpeg makes, and the stream header a camera stream client would
// hold for it: what a test hands EncryptVideoClient::getSnapshotFromKeyFrame so the client
// keeps a picture, as it does while reading a camera.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "core/stream/EncryptVideoClient.h"
#include "core/stream/VideoFormat.h"
#include "tests/support/MediaSamples.h"

namespace streamtest {

// The frame's bytes (Annex B) and its parameter sets.
struct KeyFrame {
    std::string bytes;
    std::string config;
};

// A W x H key frame (ffmpeg's test pattern) made in `folder`.
inline KeyFrame makeKeyFrame(const std::string& folder, int width, int height, int bframes) {
    const std::string file = folder + "/key.h264";
    std::string err;
    const int rc = runProgram(
        "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=25", "-frames:v", "1",
                   "-c:v", "libx264", "-pix_fmt", "yuv420p", "-x264-params", "bframes=" + std::to_string(bframes),
                   "-f", "h264", file},
        nullptr, &err);
    EXPECT_EQ(rc, 0) << err;
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    KeyFrame key;
    key.bytes = all.str();
    key.config = splitAnnexB(key.bytes).config;
    return key;
}

// The H.264 stream header of a W x H stream with that configuration, as the client keeps it.
inline t_VideoHeader preparedHeader(int width, int height, const std::string& config) {
    t_VideoHeader h;
    h.video_codec_tag = 0x31637661;
    h.width = static_cast<uint16_t>(width);
    h.height = static_cast<uint16_t>(height);
    h.video_extradata_size = static_cast<uint16_t>(config.size());
    prepareVideoHeader(h);
    return h;
}

// The client decodes `key` (a W x H frame) into its snapshot picture.
inline long feedKeyFrame(EncryptVideoClient& client, const KeyFrame& key, int width, int height) {
    t_VideoPacket packet;
    packet.type = FRAME_TYPE_KEY;
    packet.size = static_cast<uint32_t>(key.bytes.size());
    packet.data = reinterpret_cast<uint8_t*>(const_cast<char*>(key.bytes.data()));
    return client.getSnapshotFromKeyFrame(preparedHeader(width, height, key.config), key.config, packet);
}

}  // namespace streamtest
