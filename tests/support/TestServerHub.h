#pragma once

#include <filesystem>
#include <string>

#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "core/security/RsaCipher.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/TestRegistrationServer.h"

// Points this process's hub at the test cloud server, for tests that run the core start for
// real: a fresh writable folder under `scratch` with a new key pair, and the server at
// `registerPort` as the registration server in the settings store and in the deployment
// globals. False when the key pair cannot be made. One hub per process: the folder path
// stays in a global.
inline bool useTestServerHub(const ScratchDir& scratch, int registerPort) {
    static std::string writable;
    writable = (scratch.path() / "writable").string() + "/";
    std::filesystem::create_directories(writable);
    SYSTEM_WRITABLE_PATH = writable.data();
    WRITABLEPATH = writable;
    UserDefault::destroy();
    if (!generateHubKeyPair()) return false;
    useTestRegistrationServer(registerPort);
    return true;
}
