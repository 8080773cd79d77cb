// The snapshot and MJPEG endpoints' request readers over any text: nothing thrown or read
// outside it, every field within its room, a complete request never longer than its text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/firmware/camera/MjpegRequest.h"
#include "core/firmware/camera/SnapshotRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const fwcmd::SnapshotRequest snapshot = fwcmd::SnapshotRequest::parse(text);
    if (snapshot.state == fwcmd::SnapshotRequest::State::Complete && snapshot.consumed > text.size()) __builtin_trap();
    if (snapshot.state != fwcmd::SnapshotRequest::State::Complete && snapshot.consumed != 0) __builtin_trap();
    if (snapshot.bodyLength < 0 || snapshot.token.size() > size || snapshot.authorization.size() > size)
        __builtin_trap();

    using fwcmd::MjpegRequest;
    const MjpegRequest mjpeg = MjpegRequest::parse(text.c_str());  // up to the first NUL
    if (mjpeg.method.size() > MjpegRequest::kMethodChars || mjpeg.path.size() > MjpegRequest::kPathChars ||
        mjpeg.user.size() > MjpegRequest::kUserChars || mjpeg.digest.size() > MjpegRequest::kDigestChars)
        __builtin_trap();
    if (mjpeg.postBody && (mjpeg.isGet() || mjpeg.postBody->size() > MjpegRequest::kPostBodyChars))
        __builtin_trap();
    return 0;
}
