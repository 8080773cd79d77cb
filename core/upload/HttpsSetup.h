#pragma once

#include <curl/curl.h>

#include <functional>
#include <string>
#include <vector>

#include "core/foundation/CurlEasy.h"

// The one transport set-up of every HTTPS request the upload code makes (web API, Drive,
// S3, Lambda): no signals for the time-outs (requests run on any thread), the peer's
// certificate and host name verified, and the authorities from a CA file or the system
// store. Safe from any thread; it keeps nothing between calls.
class HttpsSetup {
public:
    // Applies the set-up to `handle`: the authorities are the PEM file the setting
    // `caFileSetting` names (the Drive calls name "googleCaFile"), the system store when it
    // is empty. The returned list holds the test connect-to entries (setting
    // "httpsConnectTo") and must outlive the transfer.
    static CurlHeaders apply(CURL* handle, const char* caFileSetting = "httpsCaFile");

    // The connect-to entries of the setting: a comma-separated list of "host:port:loopback
    // port" that sends a connection for host:port to 127.0.0.1:<loopback port> while the
    // URL, the server name (SNI), the certificate check and the Host header keep the host.
    // An empty host matches every host. Only loopback is ever a target, so the setting
    // cannot send a request anywhere else; malformed entries are dropped. For tests, whose
    // stand-ins listen on 127.0.0.1 for hosts the requests name without a port.
    static std::vector<std::string> connectToEntries(const std::string& setting);

    // Asks libcurl to resolve through the resolvers of the setting "uploadDnsServers" (a
    // comma-separated list of addresses; the build's default when empty, itself empty
    // unless configured). With none named, nothing is asked: the system resolver serves. A
    // refusal (Debian's libcurl cannot) is logged and the system resolver serves.
    static void askDnsServers(CURL* handle);

    // Ends the transfer of `handle` when `running` (kept alive by the caller for the
    // transfer) turns false; libcurl asks about once a second.
    static void abortWhen(CURL* handle, const std::function<bool()>* running);

    // Appends one line to a libcurl list (headers, resolve entries); false, with the list
    // unchanged, when libcurl has no memory for it.
    static bool appendLine(CurlHeaders& list, const std::string& line);
};
