// The RTSP server's request parsers and its method layer: any read, nothing thrown or read
// outside it, and every answer a whole status line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/firmware/rtsp/Rtsptask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= Rtsptask::kReceiveBytes) return 0;  // one read is at most this long
    static Rtsptask* task = [] {
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);  // the traces, buffered
        return new Rtsptask(-1, nullptr);
    }();
    Rtsptask::RequestMessage_t request;
    if (Rtsptask::parseRequest(std::string(reinterpret_cast<const char*>(data), size), request) !=
        Rtsptask::Parse::Whole)
        return 0;
    Rtsptask::ResponseMessage_t response;
    task->handlerConnectionMessage(request, response);
    const std::string text = Rtsptask::getResponesMessage(response);
    if (text.compare(0, 9, "RTSP/1.0 ") != 0) __builtin_trap();
    return 0;
}
