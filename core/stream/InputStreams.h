#pragma once

#include <cstdint>
#include <string>

#include "core/stream/AdtsContext.h"
#include "core/stream/StreamClock.h"
#include "core/stream/VideoFormat.h"

extern "C" {
struct AVFormatContext;
struct AVPacket;
struct AVStream;
}

// The streams of an opened FFmpeg input as every reading pass uses them: the last video
// stream and the last audio stream in stream order, the stream header's fields taken from
// them and their codec configurations. The camera stream client, the bucket recorder and
// the file recorder read their inputs through it. One thread; the streams belong to the
// input, which must stay open while the object is used.
struct InputStreams {
    const AVStream* video = nullptr;
    const AVStream* audio = nullptr;
    int videoCodec = 0;  // AVCodecID; AV_CODEC_ID_NONE (0) without the stream
    int audioCodec = 0;
    // Host order: codec tags (MOV table, then RIFF), picture size, audio channels and rate,
    // the two configuration sizes. The sign, time scale and index are left to the writer.
    t_VideoHeader header;
    std::string videoConfig;
    std::string audioConfig;  // empty without audio

    // Walks the input's streams; nothing when `input` is null.
    static InputStreams of(const AVFormatContext* input);

    bool hasVideo() const { return video != nullptr; }
    bool isAac() const;
    bool isMotionJpeg() const;
    // Both configurations fit the header's 16-bit sizes.
    bool configsFit() const;

    // A video packet of H.264 or H.265 access-unit delimiters only: no picture. The
    // demuxer's parser hands one on when a stream ends between a unit's delimiter and its
    // slices; kept, it would be a unit decoders report as missing its picture.
    bool holdsNoPicture(const AVPacket& packet) const;

    // What one demuxer packet became.
    enum class Kind { Video, Audio, Dropped };
    // The host-order record of one packet: type 0x82 for a video packet the demuxer marks as
    // a key frame, else 0x80; 0x81 for audio, an AAC payload passed through `adts` into
    // `aac` (which the record then points into, so keep it until the record is written);
    // `time` the presentation time (else the decoding time) in milliseconds, rounded to the
    // nearest and not capped, placed on `clock`'s running line at `wallMs` (a monotonic
    // clock, milliseconds). Dropped: another stream, an AAC packet the framing refuses, a
    // video packet that holds no picture, or no time stamp at all.
    Kind record(const AVPacket& packet, ADTSContext& adts, std::string& aac, t_VideoPacket& out, StreamClock& clock,
                int64_t wallMs) const;
};
