#pragma once

#include <cstdint>

#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"

// Makes this process's deployment point at a test registration server on
// 127.0.0.1:`registerPort`: the settings store's registration keys (saved) and the build's
// globals, with the first link going there. Before the core starts.
inline void useTestRegistrationServer(int32_t registerPort) {
    UserDefault* store = UserDefault::getInstance();
    store->setStringForKey("RegisterserverDomain", "127.0.0.1");
    store->setStringForKey("RegisterserverIp", "127.0.0.1");
    store->setIntegerForKey("RegisterserverPort", registerPort);
    store->flush();
    REGISTER_SERVERR_DOMAIN = "127.0.0.1";
    REGISTER_SERVERR_IP = "127.0.0.1";
    REGISTER_SERVERR_PORT = registerPort;
    SERVERIP = "127.0.0.1";
    SERVERPORT = registerPort;
}
