#pragma once

#include <string>

#include "core/foundation/JsonText.h"

// The hub's reports to the cloud web API. Every call is one blocking request on the
// caller's thread: no retry, no state kept between calls. Safe from any thread. The core
// files its reports through ErrorReportQueue, whose one worker calls this.
class Tools_UploadFiles {
public:
    // Posts `reportJson` as JSON to the web API's "/client_log" route: the base address
    // is the setting "webAPIAddr", or the build's default web API when that is empty.
    // Waits at most 30 s to connect and 30 s in all. "OK" when the transfer completed
    // (whatever the answer), "NO" when it failed, "" when no transfer could be set up.
    static std::string sendErrorInfoToServer(const std::string& reportJson);

    // The process session's report (AccountData::errorReport) as compact JSON text.
    static std::string errorReport(const std::string& errorType,
                                   const MYJson::Value& extraInfo = MYJson::Value(MYJson::objectValue));

    // The base address the next report goes to.
    static std::string webApiAddress();
};
