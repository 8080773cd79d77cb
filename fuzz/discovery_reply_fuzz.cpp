// The handlers of discovery replies: whatever a host on the network sends is reported,
// logged or skipped, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/discovery/VendorProbes.h"
#include "net/discovery/WsDiscoveryProbe.h"

using namespace net::onvif;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    WsDiscoveryProbe::handleReply(reply, "10.77.0.2");
    VendorProbes::handleHikvision(reply, "10.77.0.2");
    VendorProbes::handleDahua(reply, "10.77.0.2");
    return 0;
}
