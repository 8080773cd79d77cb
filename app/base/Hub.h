#pragma once

#include <atomic>
#include <cstdint>

#include "app/base/JSONObject.h"
#include "app/base/String.h"

// The application layer's record of this hub as the cloud service knows it: its account,
// id, name and uuid. Filled from the core's LOGIN_INFO message and the cloud's hub
// broadcasts, read by the local page's actions and by the camera registry.
//
// Threads: the application object reads and writes every field under its own mutex;
// `hubId` alone is atomic, because the camera registry reads it without that mutex.
class Hub {
public:
    // The process's record, made by the first call (safe when threads race on it) and
    // never destroyed.
    static Hub* getInstance();

    // An unlinked record: texts empty, numbers 0, flags false. The hub uses getInstance's;
    // tests make records of their own.
    Hub() = default;
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // Takes the LOGIN_INFO payload. With an "account_id" of 0 (or none) nothing changes and
    // the answer is false; otherwise the record becomes linked and takes the account id,
    // "hub_name", "hub_id", "hub_type", "hub_uuid", "is_siren" and "timezone", and the
    // answer is true. Members of the wrong JSON kind read by the wrappers' conversions.
    // The caller holds the application object's mutex.
    bool setLoginInfo(JSONObject payload);

    String name;
    int accountId = 0;
    std::atomic<int32_t> hubId{0};
    int hubType = 0;
    // The hub's serial number.
    String uuid;
    bool isSiren = false;
    String timezone;
    bool isLinked = false;
};
