#pragma once

#include <cstdint>
#include <string>

#include "core/cloudlink/NetworkRecData.h"
#include "core/foundation/JsonText.h"

// Which server a link talks to. The hub tells them apart by port: the registration
// server listens on the settings store's "RegisterserverPort".
enum class LinkRole : uint8_t { Registration, App };

// What the cloud link needs of the session above it: keys, the address id, the sign-in's
// gate for events, the relogin request, where received frames and a lost link go, and a
// sink for error reports. The account session implements it; tests install their own.
// Every call but onFrame comes from the link's own threads (or the thread destroying the
// link), so an implementation must be safe from several threads and must not block.
class LinkSession {
public:
    virtual ~LinkSession() = default;

    // The AES session key (raw bytes) that seals and opens AES frames.
    virtual std::string sessionKey() = 0;
    // The PEM public key of the server of `role`, for RSA frames; empty while none is known.
    virtual std::string serverPublicKey(LinkRole role) = 0;
    // The hub's address id; 0 until registered (then only the registration request leaves).
    virtual uint32_t addrId() = 0;
    // Whether event frames (0x44) may leave: the sign-in is done.
    virtual bool eventsAllowed() = 0;
    // The relogin request sent right after each connect; empty when the session has none.
    virtual std::string reloginPayload() = 0;
    // One received frame, on the thread that calls LinuxNetMgr::onFrameEvent (the core
    // thread). Frames arrive in the order they were read.
    virtual void onFrame(NetworkRecData frame) = 0;
    // The link was dropped. Runs on the receive thread, or on the thread destroying the link:
    // it must not reach the link through a process-wide accessor.
    virtual void onLinkLost() = 0;
    // Repeated connect failures: go back to the registration server (receive thread).
    virtual void switchToRegister() = 0;
    // Files an error report for the web API ("error_type" and extra "info" members);
    // must return at once.
    virtual void report(const std::string& errorType, const MYJson::Value& extra) = 0;
};
