#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "core/security/RsaCipher.h"
#include "tests/support/ScratchDir.h"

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
    return true;
}

// Polls `done` every 20 ms until it holds or `seconds` have passed; its last value.
inline bool holdsWithin(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}
