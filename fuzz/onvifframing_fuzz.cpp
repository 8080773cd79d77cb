// The ONVIF device server's framing over pieces of two interleaved connections: each
// connection's pending text stays within the cap and every answer is a whole HTTP response.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/account/AccountData.h"
#include "core/firmware/onvif/PelOnvifServer.h"

namespace {
constexpr std::size_t kCap = 4096;

void check(const std::string& answer, const std::string& pending) {
    if (pending.size() > kCap) __builtin_trap();
    if (!answer.empty() && answer.compare(0, 9, "HTTP/1.1 ") != 0) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Pel::PelOnvifServer* server = [] {
        std::freopen("/dev/null", "w", stdout);
        strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
        camera.strUserName = "admin";
        camera.strPassword = "secret";
        AccountData::getInstance()->setCameraInfo(camera);
        Pel::PelOnvifServer::Settings settings;
        settings.nonceCacheEntries = 64;
        settings.maxRequestBytes = kCap;
        Pel::PelOnvifServer::setSettings(settings);
        auto* made = new Pel::PelOnvifServer(8080, "uuid", "/onvif/zorodozave");
        made->addProfile(Pel::PelOnvifServer::Profile_t{});
        return made;
    }();
    // Each piece: a control byte (low bit: the connection, the rest: the piece length), then
    // the piece.
    std::string pending[2];
    size_t at = 0;
    while (at < size) {
        const uint8_t control = data[at++];
        const size_t length = std::min<size_t>(control >> 1, size - at);
        std::string& mine = pending[control & 1];
        check(server->onSocketData(mine, std::string(reinterpret_cast<const char*>(data + at), length)), mine);
        at += length;
    }
    for (std::string& mine : pending)
        for (int i = 0; i < 4 && !mine.empty(); ++i) check(server->onSocketData(mine, ""), mine);
    return 0;
}
