#pragma once

#include <cstdint>

// The camera stream test: whether an RTSP address opens, and what it carries.

// The socket time-out of each open, in microseconds.
constexpr int64_t kRtspTestTimeoutMicros = 5000000;

// Opens `url` with FFmpeg, first over TCP and then, when that fails, over UDP, each try with
// the socket time-out and only the protocols rtsp, rtp, udp, tcp and tls allowed, and reads
// its stream information. 0 when it opened: *isH264 is 1 when the last video stream is
// H.264, *isAac16k 1 when the last audio stream is AAC at 16000 Hz (both 0 otherwise). 1
// when neither transport opened it within the time-out, the information could not be read,
// or `url` is null. Blocks for up to about twice the time-out; any thread (the camera
// verification threads).
extern "C" int JNA_test_rtsp_stream(const char* url, int* isH264, int* isAac16k);
// The same with a time-out of the caller's (tests).
int testRtspStream(const char* url, int* isH264, int* isAac16k, int64_t timeoutMicros);
