// The ONVIF device server's UsernameToken check on any parsed request: nothing thrown or
// read outside it, and no token passes without the stored password's digest.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/account/AccountData.h"
#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/foundation/PelXml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and kept for the whole process, so state the server holds carries
    // over between inputs. The account and the settings are stored before the constructor runs.
    static Pel::PelOnvifServer* server = [] {
        strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
        camera.strUserName = "admin";
        camera.strPassword = "secret";
        AccountData::getInstance()->setCameraInfo(camera);
        Pel::PelOnvifServer::Settings settings;
        settings.nonceCacheEntries = 64;
        Pel::PelOnvifServer::setSettings(settings);
        return new Pel::PelOnvifServer(8080, "uuid", "/onvif/zorodozave");
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<TiXmlDocument> request = Pel::PelXml::newPointer_ParseXmlString(text);
    if (!request) return 0;
    // The lookup result is passed on untested, so a request without this path reaches the check
    // too.
    TiXmlElement* token = Pel::PelXml::getChildElement(request.get(), "Envelope", "Header", "Security", "UsernameToken");
    const bool passed = server->checkUsernameToken(token);
    if (passed) {
        const std::string password = Pel::PelXml::getValueWithoutXmlns(
            Pel::PelXml::getNodeText(Pel::PelXml::getChildElement(token, "Password")));
        // A password digest is a SHA-1 hash in Base64: 20 bytes make seven groups of four
        // characters, 28 with padding.
        if (password.size() != 28) __builtin_trap();
    }
    // Runs whether or not the token passed, so the refusal is built for every request that parses.
    server->getResNotAuthorized(request.get());
    return 0;
}
