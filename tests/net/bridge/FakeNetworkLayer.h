/*
 * Puts recorders in place of the t_ function pointers, so that a test can read back which exports
 * were called, in what order and with which arguments. The constructor saves the current pointers,
 * clears the shared state and installs the recorders; the destructor writes the saved pointers
 * back. The call list, the text to return and the null switch are function-local statics: they are
 * shared by all instances, outlive them and have no lock, so recorded calls must not come from two
 * threads at once. The test access class at the end makes P2Peer objects with a chosen handle or
 * none, for tests that do without the real layer.
 */
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/bridge/ExportPointers.h"
#include "net/bridge/ExportText.h"
#include "net/bridge/P2Peer.h"

// A network layer that records what the core asks of it: every t_ pointer points at a
// recorder while the object lives, and back at what it held before afterwards. Install it
// after the facade's constructor ran (a P2Peer construction binds its eight again).
struct ExportCall {
    // The recorders fill this struct by position, so moving a field means changing every push_back
    // below. The name is the export's name without its t_ prefix.
    std::string name;
    void* peer = nullptr;             // the handle, for the peer exports
    unsigned long long socketId = 0;  // for SendWebSocketData
    std::string text;                 // texts and bytes passed in, copied
    std::vector<int> numbers;         // the integer arguments, in order
    void* delegate = nullptr;
};

// Lifetimes have to nest. A second object saves the first one's recorders as its old pointers, so
// destroying the first one early would leave those recorders installed after both are gone.
class FakeNetworkLayer {
public:
    // m_saved is initialised before the body runs, so it holds the pointers as they were before
    // the first recorder is assigned. The three resets keep calls and settings of an earlier test
    // out of this one.
    FakeNetworkLayer() : m_saved(current()) {
        calls().clear();
        returnedText() = "";
        returnNull() = false;
        // The lambdas capture nothing, because only such a lambda converts to a plain function
        // pointer; that is why all they touch is static. The peer field holds the owner here,
        // since no handle exists yet, and the handle given back is null.
        t_CreateOfferer = [](void* owner, const char* ice) -> void* {
            calls().push_back({"CreateOfferer", owner, 0, ice, {}, nullptr});
            return nullptr;
        };
        t_CreateAnswerer = [](void* owner, const char* offer, const char* ice) -> void* {
            // Both texts share one field: offer "o" with ice "i" is recorded as "o|i".
            calls().push_back({"CreateAnswerer", owner, 0, std::string(offer) + "|" + ice, {}, nullptr});
            return nullptr;
        };
        t_SetRemoteDescription = [](void* peer, const char* text) {
            calls().push_back({"SetRemoteDescription", peer, 0, text, {}, nullptr});
        };
        t_AddICECandidate = [](void* peer, const char* text) {
            calls().push_back({"AddICECandidate", peer, 0, text, {}, nullptr});
        };
        // The bytes are copied during the call, so a test can compare them after the caller's
        // buffer has changed or gone.
        t_SendData = [](void* peer, const void* data, int length) {
            calls().push_back({"SendData", peer, 0, bytes(data, length), {length}, nullptr});
        };
        t_SendVideoSample = [](void* peer, const char* data, int length, int durationMs, int isKeyFrame) {
            // The length comes first in numbers, before duration and key frame flag: 3 bytes of 33
            // ms with the flag set give {3, 33, 1}.
            calls().push_back(
                {"SendVideoSample", peer, 0, bytes(data, length), {length, durationMs, isKeyFrame}, nullptr});
        };
        t_SendAudioSample = [](void* peer, const char* data, int length, int durationMs) {
            calls().push_back({"SendAudioSample", peer, 0, bytes(data, length), {length, durationMs}, nullptr});
        };
        t_ClosePeer = [](void* peer) { calls().push_back({"ClosePeer", peer, 0, "", {}, nullptr}); };
        t_GenerateUUID = []() -> char* {
            calls().push_back({"GenerateUUID", nullptr, 0, "", {}, nullptr});
            return answer();
        };
        t_GetCameraStreams = [](const char* id, const char* ip, int port, const char* user, const char* password) {
            // The strings are joined in parameter order with the port left out, as
            // id|ip|user|password; the port is found in numbers.
            calls().push_back({"GetCameraStreams", nullptr, 0, join({id, ip, user, password}), {port}, nullptr});
        };
        t_StartPullEvents = [](int cameraId, const char* uuid, const char* ip, int port, const char* user,
                               const char* password) -> char* {
            calls().push_back(
                {"StartPullEvents", nullptr, 0, join({uuid, ip, user, password}), {cameraId, port}, nullptr});
            return answer();
        };
        t_StopPullEvents = [](const char* handle) {
            calls().push_back({"StopPullEvents", nullptr, 0, handle, {}, nullptr});
        };
        t_DiscoveryRun = [](void* delegate) {
            calls().push_back({"DiscoveryRun", nullptr, 0, "", {}, delegate});
        };
        t_SetIPAddress = [](const char* ip, int port, const char* user, const char* password, const char* newIp,
                            const char* gateway, int dhcp) -> int {
            calls().push_back(
                {"SetIPAddress", nullptr, 0, join({ip, user, password, newIp, gateway}), {port, dhcp}, nullptr});
            // A fixed result whatever the arguments are, so a test can recognise it when the
            // caller passes it on.
            return 3;
        };
        t_GetZWavePortsList = []() -> char* {
            calls().push_back({"GetZWavePortsList", nullptr, 0, "", {}, nullptr});
            return answer();
        };
        t_OpenZWavePort = [](const char* name) -> int {
            calls().push_back({"OpenZWavePort", nullptr, 0, name, {}, nullptr});
            return 1;
        };
        t_ZWaveWriteData = [](const char* data, int length) -> int {
            calls().push_back({"ZWaveWriteData", nullptr, 0, bytes(data, length), {length}, nullptr});
            // Reports every byte as written, so a caller sees a complete write.
            return length;
        };
        t_ZWaveReadData = [](void** out) -> int {
            // Static, because the caller reads the buffer after this lambda has returned. The
            // array also has a terminating zero, which the returned length of 3 leaves out. It is
            // not heap memory and must not be freed.
            static char buffer[] = "\x01\x02\x03";
            calls().push_back({"ZWaveReadData", nullptr, 0, "", {}, nullptr});
            *out = buffer;
            return 3;
        };
        t_WebSocketStart = [](const char* listen, void* delegate) {
            calls().push_back({"WebSocketStart", nullptr, 0, listen, {}, delegate});
        };
        t_SendWebSocketData = [](unsigned long long socketId, const char* data, int length) {
            calls().push_back({"SendWebSocketData", nullptr, socketId, bytes(data, length), {length}, nullptr});
        };
        t_DirectoryUsage = [](const char* path) -> char* {
            calls().push_back({"DirectoryUsage", nullptr, 0, path, {}, nullptr});
            return answer();
        };
        t_GetExePath = []() -> char* {
            calls().push_back({"GetExePath", nullptr, 0, "", {}, nullptr});
            return answer();
        };
    }

    ~FakeNetworkLayer() { restore(m_saved); }

    // A copy would restore the same saved pointers a second time, possibly over recorders
    // installed in between.
    FakeNetworkLayer(const FakeNetworkLayer&) = delete;
    FakeNetworkLayer& operator=(const FakeNetworkLayer&) = delete;

    // Every call so far, in order.
    static std::vector<ExportCall>& calls() {
        // Created on first use and handed out by reference, so a test can also clear the list
        // halfway and check only what follows.
        static std::vector<ExportCall> recorded;
        return recorded;
    }
    // The names of the calls so far.
    static std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& call : calls()) out.push_back(call.name);
        return out;
    }
    // What the text-returning exports give: a fresh malloc'd copy of this, or null.
    static std::string& returnedText() {
        static std::string text;
        return text;
    }
    static bool& returnNull() {
        // While true it wins over returnedText. It stays set until a test changes it or the next
        // FakeNetworkLayer is constructed.
        static bool null = false;
        return null;
    }

private:
    // One slot for each pointer the constructor replaces. A newly recorded export needs a slot
    // here, a place in current() and a line in restore(), or its recorder stays installed after
    // the object is gone. decltype keeps each slot's type equal to its pointer's.
    struct Pointers {
        decltype(t_CreateOfferer) createOfferer;
        decltype(t_CreateAnswerer) createAnswerer;
        decltype(t_SetRemoteDescription) setRemoteDescription;
        decltype(t_AddICECandidate) addICECandidate;
        decltype(t_SendData) sendData;
        decltype(t_SendVideoSample) sendVideoSample;
        decltype(t_SendAudioSample) sendAudioSample;
        decltype(t_ClosePeer) closePeer;
        decltype(t_GenerateUUID) generateUUID;
        decltype(t_GetCameraStreams) getCameraStreams;
        decltype(t_StartPullEvents) startPullEvents;
        decltype(t_StopPullEvents) stopPullEvents;
        decltype(t_DiscoveryRun) discoveryRun;
        decltype(t_SetIPAddress) setIPAddress;
        decltype(t_GetZWavePortsList) getZWavePortsList;
        decltype(t_OpenZWavePort) openZWavePort;
        decltype(t_ZWaveWriteData) zwaveWriteData;
        decltype(t_ZWaveReadData) zwaveReadData;
        decltype(t_WebSocketStart) webSocketStart;
        decltype(t_SendWebSocketData) sendWebSocketData;
        decltype(t_DirectoryUsage) directoryUsage;
        decltype(t_GetExePath) getExePath;
    };

    static Pointers current() {
        // Filled by position, so the order must match the struct. setRemoteDescription and
        // addICECandidate have the same type, for example: swapping them would compile and then
        // restore each into the other's pointer.
        return {t_CreateOfferer,    t_CreateAnswerer,   t_SetRemoteDescription, t_AddICECandidate,
                t_SendData,         t_SendVideoSample,  t_SendAudioSample,      t_ClosePeer,
                t_GenerateUUID,     t_GetCameraStreams, t_StartPullEvents,      t_StopPullEvents,
                t_DiscoveryRun,     t_SetIPAddress,     t_GetZWavePortsList,    t_OpenZWavePort,
                t_ZWaveWriteData,   t_ZWaveReadData,    t_WebSocketStart,       t_SendWebSocketData,
                t_DirectoryUsage,   t_GetExePath};
    }

    static void restore(const Pointers& p) {
        t_CreateOfferer = p.createOfferer;
        t_CreateAnswerer = p.createAnswerer;
        t_SetRemoteDescription = p.setRemoteDescription;
        t_AddICECandidate = p.addICECandidate;
        t_SendData = p.sendData;
        t_SendVideoSample = p.sendVideoSample;
        t_SendAudioSample = p.sendAudioSample;
        t_ClosePeer = p.closePeer;
        t_GenerateUUID = p.generateUUID;
        t_GetCameraStreams = p.getCameraStreams;
        t_StartPullEvents = p.startPullEvents;
        t_StopPullEvents = p.stopPullEvents;
        t_DiscoveryRun = p.discoveryRun;
        t_SetIPAddress = p.setIPAddress;
        t_GetZWavePortsList = p.getZWavePortsList;
        t_OpenZWavePort = p.openZWavePort;
        t_ZWaveWriteData = p.zwaveWriteData;
        t_ZWaveReadData = p.zwaveReadData;
        t_WebSocketStart = p.webSocketStart;
        t_SendWebSocketData = p.sendWebSocketData;
        t_DirectoryUsage = p.directoryUsage;
        t_GetExePath = p.getExePath;
    }

    static std::string bytes(const void* data, int length) {
        // Takes exactly length bytes, zero bytes included. The length must not be negative, since
        // the cast would turn it into a huge size.
        return std::string(static_cast<const char*>(data), static_cast<size_t>(length));
    }
    static std::string join(std::initializer_list<const char*> texts) {
        std::string out;
        // A flag rather than a test for empty output, so that an empty first text still gets its
        // separator: "", "a" gives "|a", and each text keeps its position. A null text is not
        // allowed.
        bool first = true;
        for (const char* text : texts) {
            if (!first) out += "|";
            out += text;
            first = false;
        }
        return out;
    }
    // Each call makes a new copy, so the caller can free its text without affecting a later
    // answer.
    static char* answer() { return returnNull() ? nullptr : net::newExportText(returnedText()); }

    Pointers m_saved;
};

// Reaches into a P2Peer for what only tests need.
class P2PeerTestAccess {
public:
    // Gives the raw handle without passing ownership; the P2Peer still closes it.
    static void* handle(const P2Peer& peer) { return peer.peer; }
    // An object that got no handle from the network layer.
    static std::unique_ptr<P2Peer> withoutHandle(P2PeerDelegate* delegate) {
        // The handle stays null, so the object refuses its calls and closes nothing when
        // destroyed.
        std::unique_ptr<P2Peer> created(new P2Peer());
        created->delegate = delegate;
        return created;
    }
    // An object holding `handle` as if the network layer had made it, without binding the
    // peer pointers: its calls go wherever a test pointed them.
    static std::unique_ptr<P2Peer> withHandle(P2PeerDelegate* delegate, void* handle) {
        // The object treats the handle as its own and passes it to t_ClosePeer when destroyed.
        // With an invented value, t_ClosePeer must therefore still point at a test's function at
        // that moment.
        std::unique_ptr<P2Peer> created(new P2Peer());
        created->delegate = delegate;
        created->peer = handle;
        return created;
    }
};
