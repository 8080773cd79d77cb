#include "app/shell/VideoSurface.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace VideoSurface {

namespace {
// The format of the surface the player was written for; FFmpeg names it, numbers change.
constexpr const char* kSurfaceFormatName = "videotoolbox_vld";
}  // namespace

AVPixelFormat pixelFormat() {
    static const AVPixelFormat format = av_get_pix_fmt(kSurfaceFormatName);
    return format;
}

AVBufferRef* createContext() { return nullptr; }

int setUp(AVBufferRef*, void*) { return AVERROR(ENOSYS); }

int releaseBuffer(AVFrame*, void*) { return AVERROR(ENOSYS); }

bool carriesSurfaceBuffer(const AVFrame* frame) {
    return frame && pixelFormat() != AV_PIX_FMT_NONE && frame->format == pixelFormat();
}

}  // namespace VideoSurface
