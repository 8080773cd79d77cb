#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
struct AVBufferRef;
struct AVFrame;
}

// The platform's hardware video surface, as the player reaches it. This machine has none:
// creating a surface context gives none, and setting one up or handing a buffer to it fails
// with AVERROR(ENOSYS), so the player's surface path runs and its results are ignored.
namespace VideoSurface {

// The decoder's output format on a surface, looked up by FFmpeg's name (AV_PIX_FMT_NONE when
// this FFmpeg does not know it).
AVPixelFormat pixelFormat();
// A new surface context, owned by the caller (av_buffer_unref); null here.
AVBufferRef* createContext();
// Ties `context` to the application's `surface`; 0 or an FFmpeg error.
int setUp(AVBufferRef* context, void* surface);
// Hands a decoded frame's surface buffer over for display; 0 or an FFmpeg error.
int releaseBuffer(AVFrame* frame, void* surface);
// Whether the frame carries a buffer of the surface's format.
bool carriesSurfaceBuffer(const AVFrame* frame);

}  // namespace VideoSurface
