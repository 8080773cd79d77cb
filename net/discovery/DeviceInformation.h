#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "net/discovery/SoapTransport.h"

namespace net::onvif {

// Who an ONVIF device says it is (GetDeviceInformation). Used to tell whether the device at
// a newly reported address is a camera the hub already knows: the request carries the
// camera's login as a WS-Security digest, never the password itself.
struct DeviceInformation {
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    std::string hardwareId;

    // The serial number, else the hardware id; empty when the device names neither.
    std::string identity() const;

    // Reads a 200 reply's body; none when it is not XML or lacks the response element.
    // Texts longer than kMaxText are cut. Never throws.
    static std::optional<DeviceInformation> parse(const std::string& body);
    static constexpr size_t kMaxText = 256;

    // Asks http://host:port/onvif/device_service with the login (a digest when `user` is not
    // empty). None unless the device answered 200 with a readable response. Blocking, at
    // most `timeout`; any thread.
    static std::optional<DeviceInformation> ask(const std::string& host, int port, const std::string& user,
                                                const std::string& password, std::chrono::milliseconds timeout);
};

}  // namespace net::onvif
