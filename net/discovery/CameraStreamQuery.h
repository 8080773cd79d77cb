#pragma once

#include <tinyxml.h>

#include <chrono>
#include <optional>
#include <string>

#include "net/discovery/CameraData.h"
#include "net/discovery/SoapTransport.h"

namespace net::onvif {

// Reads what the hub needs to add an ONVIF camera: its profiles with their stream and
// snapshot addresses, and the hardware address and DHCP state of the interface that
// carries `ip`. Blocking; any thread; nothing shared between queries.
class CameraStreamQuery {
public:
    struct Result {
        std::optional<CameraData> data;  // none after a caught failure
        int code = 0;
    };

    // The query: 200 when complete; an HTTP status that refused a step; 0, 401, 404 or -1
    // from the device creation; -2 for an unreadable reply; 0 and no record when a reply
    // lacked what a step needs or a later request got no reply. Never throws.
    static Result run(const std::string& ip, int port, const std::string& user, const std::string& password,
                      std::chrono::milliseconds timeout = SoapTransport::kTimeout);

    // The readers of the replies, for the query and the fuzzer. Each throws MissingElement
    // when the reply lacks what it needs.
    // One GetProfiles entry; -2 when its width or height is not a decimal integer, else 0.
    static int readProfile(const TiXmlElement& profile, CameraStream& stream);
    // The reason of a refused GetProfiles into FailedReason (left empty without one).
    static void readRefusal(const std::string& body, CameraData& data);
    // The scheme, port (`defaultPort` when none) and path with query of the URI of a 200
    // GetStreamUri or GetSnapshotUri reply (`response` names its element); code -2 when the
    // body is not XML.
    struct UriRead {
        std::optional<int> code;
        std::string scheme;
        int port = 0;
        std::string path;
    };
    static UriRead readUri(const std::string& body, const char* response, int defaultPort);
    // Mac, Adapter and IsDHCP from a GetNetworkInterfaces reply, for the interface carrying `ip`.
    static void readInterfaces(const std::string& body, const std::string& ip, CameraData& data);

    // Runs the query and hands the JSON (or the text null) and the code to
    // onGetCameraStreams with the discovery delegate; the texts handed over are freed when
    // the callback returns.
    static void answer(const std::string& id, const std::string& ip, int port, const std::string& user,
                       const std::string& password, std::chrono::milliseconds timeout = SoapTransport::kTimeout);
    // The answer to a request made while another query runs: the text null and
    // kCameraStreamsBusy, on the caller's thread.
    static void answerBusy(const std::string& id, const std::string& ip);

private:
    static void hand(const std::string& id, const std::string& ip, const std::string& json, int code);
};

}  // namespace net::onvif
