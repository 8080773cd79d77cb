// The RTSP server's request parsers, its authorization and its method layer: any read,
// nothing thrown or read outside it, and every answer a whole status line (a refusal in the
// request's own version).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/account/AccountData.h"
#include "core/account/CameraInfo.h"
#include "core/firmware/rtsp/Rtsptask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= Rtsptask::kReceiveBytes) return 0;  // one read is at most this long
    static Rtsptask* task = [] {
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);  // the traces, buffered
        strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
        camera.strUserName = "admin";  // seeds log in with admin:pw
        camera.strPassword = "pw";
        AccountData::getInstance()->setCameraInfo(camera);
        return new Rtsptask(-1, nullptr);
    }();
    Rtsptask::RequestMessage_t request;
    if (Rtsptask::parseRequest(std::string(reinterpret_cast<const char*>(data), size), request) !=
        Rtsptask::Parse::Whole)
        return 0;
    Rtsptask::ResponseMessage_t response;
    task->handlerConnectionAuthorization(request, response);
    const std::string text = Rtsptask::getResponesMessage(response);
    const std::string version = response.code == "401" ? request.version : "RTSP/1.0";
    if (text.compare(0, version.size() + 1, version + " ") != 0) __builtin_trap();
    if (response.code == "401" && (!response.body.empty() || response.heads.count("Authentication-Info")))
        __builtin_trap();
    return 0;
}
