// The HLS port's request handling over any bytes, cut in two reads: nothing thrown or read
// outside them, the gathered text bounded, an answer only with a "true".
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/account/AccountData.h"
#include "core/firmware/camera/Hlstask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
        camera.strUserName = "u";
        camera.strPassword = "p";
        AccountData::getInstance()->setCameraInfo(camera);
        fwcmd::Hlstask::setFileSource([](int32_t, std::string file, std::string, std::string& answer) {
            answer = "HTTP/1.1 200 OK\r\n\r\n" + file;
            return true;
        });
        return true;
    }();
    (void)ready;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    fwcmd::Hlstask connection(-1);
    std::string answer;
    const bool first = connection.handleRequest(text.substr(0, cut), answer);
    if (first != !answer.empty()) __builtin_trap();
    const bool second = connection.handleRequest(text.substr(cut), answer);
    if (second != !answer.empty()) __builtin_trap();
    if (connection.recvBuffer.size() > fwcmd::Hlstask::kGatherBytes) __builtin_trap();
    return 0;
}
