#pragma once

#include <cstdint>
#include <string>

extern "C" {
struct AVCodecContext;
}

// The stream header names codecs by their four-character tags; these map them to FFmpeg's
// codec ids and back (MOV/MP4 table first, then AVI/WAV) and hand a codec context its
// configuration. Pure apart from the context; any thread.
namespace codectags {

// The tag of an FFmpeg codec id; 0 when neither table has one.
uint32_t tagOf(bool video, int codecId);
// The FFmpeg codec id (AV_CODEC_ID_NONE when unknown) of a tag.
int codecIdOf(bool video, uint32_t tag);
// Copies `config` into the context's extradata with the decoder's padding; false when it
// cannot be allocated. Nothing for an empty configuration.
bool setConfig(AVCodecContext* codec, const std::string& config);

}  // namespace codectags
