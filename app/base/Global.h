#pragma once

#include <atomic>

// The application layer's two process-wide flags, both false at start. Written and read
// from different threads; nothing is ordered by them.
struct Global {
    // Set by the application object on the core's first READY message.
    static std::atomic<bool> isServiceReady;
    // Set when the cloud announces this hub; read by the hub-status command.
    static std::atomic<bool> hasAccount;
};
