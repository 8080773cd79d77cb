// The readers of camera replies: whatever a camera sends ends in a code or a caught
// failure, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/discovery/CameraStreamQuery.h"
#include "net/discovery/DeviceInformation.h"
#include "net/discovery/OnvifDevice.h"
#include "net/discovery/PullEvents.h"
#include "net/discovery/ReplyReader.h"

using namespace net::onvif;

// Each reader that may throw has its own try, so a MissingElement from one still lets the later
// ones see the same body. Any other exception type escapes and ends the run as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    CameraData record;
    try {
        CameraStreamQuery::readRefusal(body, record);
    } catch (const MissingElement&) {
    }
    try {
        if (auto reader = ReplyReader::parse(body)) {
            // The try encloses the whole loop, so a profile that throws also ends the reading of
            // the profiles after it.
            for (const TiXmlElement* profile : reader->all({"Body", "GetProfilesResponse", "Profiles"})) {
                CameraStream stream;
                CameraStreamQuery::readProfile(*profile, stream);
            }
        }
    } catch (const MissingElement&) {
    }
    try {
        CameraStreamQuery::readUri(body, "GetStreamUriResponse", 554);
    } catch (const MissingElement&) {
    }
    try {
        CameraStreamQuery::readInterfaces(body, "127.0.0.1", record);
    } catch (const MissingElement&) {
    }
    try {
        PullEvents::readSubscription(body);
    } catch (const MissingElement&) {
    }
    try {
        PullEvents::Event event;
        PullEvents::readPull(body, event);
    } catch (const MissingElement&) {
    }
    // From here on no try is in place: these two parsers have to cope with missing elements
    // themselves, as even a MissingElement would end the run.
    DeviceInformation::parse(body);
    OnvifDevice device;
    device.xaddr = "127.0.0.1:80";
    device.readCapabilities(body);
    return 0;
}
