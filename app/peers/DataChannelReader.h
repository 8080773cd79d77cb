#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/cloudlink/NetworkRecData.h"

class PeerConn;
class PeerManager;

// Reads the frames a viewer sends on its session's data channel (the cloud link's frame
// format, cut into messages anywhere). It reassembles them in the session's `recvBuffer`,
// answers the heart-beat, plays talk-back audio, grants the live-video and snapshot
// subscriptions to a viewer that shows the access token (or the pass phrase behind it), and
// hands every other frame to the cloud link's received-frame queue as a data-channel frame.
//
// A viewer writes its own sender id into each frame, so the reader never trusts it: answers
// and handed-on frames carry the session's own remote address id.
//
// A data channel takes only what a viewer needs: the heart-beat, talk-back, player control,
// stored-clip playback, 0x5A, and signalling (0x58 sub-command 13) about its own session.
// The device sub-commands of 0x58 are the cloud's alone and are refused at once. A page
// session may start or stop a stream or play a clip only after the access check. A body
// beyond kMaxCommandBody (talk-back audio aside), or a frame the full received-frame queue
// refuses, ends the session.
//
// Threads: read runs on the network layer's data thread of the session, one message at a time
// per session (the buffer takes no lock). Subscriptions change under the manager lock;
// answers go through PeerManager::sendFrame. The ports are called with no lock held.
class DataChannelReader {
public:
    // What the reader asks of its neighbours; defaultPorts are the process's.
    struct Ports {
        std::function<std::string()> cameraKey;  // AES key of enciphered frames
        std::function<std::string()> authKey;    // the signed-in user's auth key, hex
        std::function<bool()> isArmed;           // the hub is armed: no talk-back
        std::function<bool()> linked;            // the hub is linked to an account
        // One frame into the received-frame queue (origin DataChannel); false when the queue
        // refused it (full).
        std::function<bool(NetworkRecData frame)> pushFrame;
        std::function<void(int status)> setTalkStatus;             // 1 talking, 2 ended
        std::function<void(std::string_view chunk)> pushTalkAudio;  // to the speaker's queue; read before it returns
        std::function<void(int event)> usageEvent;                 // numbered usage report
        std::function<void(const std::string& text)> report;       // a line to the cloud service
    };
    // The account session, the cloud link, the audio player, CCLOG and the usage reporter the
    // start installs (setUsageReporter).
    static Ports defaultPorts();
    // The usage reporter of the process's reader (the application's analytics); null: none.
    // Safe from any thread.
    static void setUsageReporter(void (*reporter)(int event));

    // A reader answering through `manager`, which must outlive it.
    DataChannelReader(PeerManager& manager, Ports ports);

    // One data-channel message of `session`, on that session's data thread.
    void read(PeerConn& session, std::string_view message);

    // The largest body a data channel takes (a 4K key frame).
    static constexpr uint32_t kMaxBody = 32u * 1024 * 1024;
    // The line the cloud service gets for a longer one.
    static constexpr const char* kTooLongReport = "*****err len > 4k video!!******";
    // The largest body of a command that carries no media (all but talk-back audio).
    static constexpr size_t kMaxCommandBody = 64 * 1024;
    // Player-control requests above this number are the reader's subscription commands.
    static constexpr int kLastControllerCommand = 10;
    // Usage events: a player-control request handed on; a subscription granted.
    static constexpr int kUsagePlayerControl = 3;
    static constexpr int kUsageSubscription = 4;

    // The access token of an auth key (hex): the MD5 hex digest of its bytes; empty for an
    // empty key, which grants nothing. Pure.
    static std::string accessToken(const std::string& authKeyHex);
    // Whether `phrase` opens the auth key: the key's bytes, deciphered under md5(phrase),
    // are 64 characters whose last 32 are the MD5 of the first 32. Pure.
    static bool phraseOpens(const std::string& phrase, const std::string& authKeyHex);

private:
    struct From;
    // False when the frame is refused: the rest of the message is dropped.
    bool handle(PeerConn& session, const From& from, NetworkRecData frame);
    bool playerControl(PeerConn& session, const From& from, NetworkRecData frame);
    bool signalling(PeerConn& session, const From& from, const NetworkRecData& frame);
    // Hands a frame on; a full queue ends the session (false).
    bool handOn(PeerConn& session, const From& from, NetworkRecData frame);
    // Ends the session for abuse; the line is logged once per session.
    void end(PeerConn& session, const From& from, const char* why);

    PeerManager& m_manager;
    Ports m_ports;
};
