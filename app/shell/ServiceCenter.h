#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "core/foundation/JsonText.h"

// The core's end of the ServiceMessage channel between the application and the core.
// Application messages come in through onMessage and become calls on the core's services
// (account session, ONVIF service, settings store, cloud link); core services hand their
// news for the application to sendMessage.
//
// Threads: every call may come from any thread and takes no lock across a call out.
// Delivery is synchronous both ways and nests: an answer goes out from inside the
// onMessage call that asked for it, and the application may send new requests from inside
// its receiver.
class ServiceCenter {
public:
    // The process's router, made on the first call and never destroyed.
    static ServiceCenter* getInstance();

    // A router of its own, not ready (tests; the hub uses getInstance's).
    ServiceCenter() = default;
    ServiceCenter(const ServiceCenter&) = delete;
    ServiceCenter& operator=(const ServiceCenter&) = delete;

    // The application's receiver of core messages.
    using Listener = std::function<void(const std::string& message)>;
    // Installs the receiver (nullptr removes it). The core start wires the application's.
    void setMessageListener(Listener listener);

    // Whether ready() ran; never cleared.
    bool isReady() const { return m_isReady.load(); }
    // Opens the gate for application messages, then sends READY. The core's start calls it
    // once; the application's answers to READY arrive nested in this call and find the
    // gate open.
    void ready();

    // Core to application: passes one ServiceMessage text to the receiver synchronously on
    // the calling thread; dropped while none is installed. Not gated by isReady.
    void sendMessage(const std::string& message);

    // Application to core: one ServiceMessage text. Dropped before ready(); a text that is
    // not a JSON object with "type", or a type not handled (types are compared exactly),
    // is ignored. Payload members of an unexpected JSON kind read by the lenient
    // conversions; nothing throws.
    void onMessage(const std::string& text);

    // LOGIN_INFO: the account, user, hub record and time zone, as a JSON text payload.
    void sendLoginInfo();
    // CAMERA_LIST: the account's camera list as a JSON text payload ("[]\n" when empty).
    void sendCameraList();
    // LINK_ACCOUNT: {"status", "message"} as a JSON text payload.
    void accountLoginResult(int status, const std::string& message);

    // Sends the cloud the camera record for an ONVIF camera the local page adds: the
    // analytics event 2, then the record in a FRAME_CMD_CAMERA_ADD frame (AES, to the
    // server). A payload without a stream list is refused (nothing is sent). The frame's
    // refusal by the link is not reported. False when refused.
    bool addOnvifCamera(const MYJson::Value& payload);

    // The HTTPS origin (scheme and host) of the maker's member service that ACCOUNT_GUIDE
    // posts to; empty (the build setting VELQON_MEMBER_SERVICE_ORIGIN, empty by default)
    // posts nothing. Any thread.
    static void setMemberServiceOrigin(const std::string& origin);
    static std::string memberServiceOrigin();

private:
    void accountGuide(const MYJson::Value& payload);

    std::atomic<bool> m_isReady{false};
    std::mutex m_mutex;  // the receiver
    Listener m_listener;
};
