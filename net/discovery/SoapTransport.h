#pragma once

#include <chrono>
#include <string>

namespace net::onvif {

// The outcome of one HTTP exchange: any HTTP status is a reply (`replied`); only a failure
// to complete the exchange (refused, silent past the time-out, reply over the size limit)
// leaves `replied` false with libcurl's reason in `error`.
struct SoapReply {
    bool replied = false;
    long status = 0;
    std::string body;
    std::string error;
};

// POSTs SOAP texts over libcurl. No state; any thread.
class SoapTransport {
public:
    static constexpr std::chrono::milliseconds kTimeout{10000};
    // A camera's reply is read whole; more than this is no reply.
    static constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;

    // POST `message` to `url` with the content type "application/soap+xml; charset=utf-8"
    // and no other header of ours; one overall time-out covers the whole exchange.
    static SoapReply send(const std::string& url, const std::string& message,
                          std::chrono::milliseconds timeout = kTimeout);
};

}  // namespace net::onvif
