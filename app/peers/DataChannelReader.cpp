/*
 * Reads what a viewer sends over a session's data channel and decides, frame by frame, whether to
 * answer, hand on, ignore or refuse it. read feeds the bytes to the session's splitter and gives
 * the frames to handle, which passes signalling and camera control to their own methods and queues
 * other viewer commands it does not settle itself. A false result means refused and makes read
 * drop the rest of the message. Keys, audio, the queue and reports are reached through Ports,
 * whose defaults use process-wide objects. The session's access and watch settings are touched
 * under the manager's lock.
 */
#include "app/peers/DataChannelReader.h"

#include <atomic>

#include "app/peers/PeerConn.h"
#include "app/peers/PeerManager.h"
#include "app/peers/SignalMessage.h"
#include "core/account/AccountData.h"
#include "core/account/CCLog.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/FrameSplitter.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/Md5.h"
#include "core/security/AesCipher.h"
#include "core/stream/AudioController.h"
#include "net/bridge/P2Peer.h"

namespace {

constexpr int32_t kPlainAnswer = 253;
constexpr uint8_t kTalkStarts = 1;
constexpr int kTalking = 1;
constexpr int kTalkEnded = 2;
// Two runs of kDigestChars: 32 characters and then their 32-character MD5, as phraseOpens checks.
constexpr size_t kPhraseProofBytes = 64;
constexpr size_t kDigestChars = 32;
constexpr int kSignalSubCommand = 13;

// Atomic, so it can be set while data threads read it. Until it is set, usage events are dropped.
std::atomic<void (*)(int)> usageReporter{nullptr};

}  // namespace

// The session as the reader's answers and hand-offs name it, read once per message.
struct DataChannelReader::From {
    uint32_t addrId = 0;     // the session's remote address id, never the frame's sender id
    P2Peer* peer = nullptr;  // the session's own peer, for answers to the local page
    bool page = false;       // a local page's session
    // Being read once, it does not see a grant made by an earlier frame of the same message; a
    // page's play request passes from the next message on. A refused subscription drops the rest
    // of its message, so an outdated true is not used.
    bool granted = false;    // it passed the access check
};

DataChannelReader::Ports DataChannelReader::defaultPorts() {
    Ports ports;
    ports.cameraKey = [] { return AccountData::getInstance()->getCameraKey(); };
    ports.authKey = [] { return AccountData::getInstance()->getAuthKey(); };
    ports.isArmed = [] { return AccountData::getInstance()->getIsAlarm(); };
    ports.linked = [] { return !getAccountId().empty(); };
    ports.pushFrame = [](NetworkRecData frame) {
        // No link yet: nothing would ever take the frame from the queue.
        LinuxNetMgr* link = LinuxNetMgr::getInstance();
        // The result must be true here, because handOn takes false for a full queue and ends the
        // session.
        if (!link) return true;
        return link->pushNetworkRecData(frame.cmd, frame.type, frame.srcId, frame.seq, std::move(frame.payload),
                                        FrameOrigin::DataChannel);
    };
    ports.setTalkStatus = [](int status) { AudioController::getInstance()->setCurStatus(status); };
    ports.pushTalkAudio = [](std::string_view chunk) { AudioController::getInstance()->pushAudioData(chunk, true); };
    ports.usageEvent = [](int event) {
        // The pointer is loaded once, so the one tested is the one called.
        if (auto reporter = usageReporter.load()) reporter(event);
    };
    ports.report = [](const std::string& text) { CCLOG("%s", text.c_str()); };
    return ports;
}

void DataChannelReader::setUsageReporter(void (*reporter)(int event)) { usageReporter.store(reporter); }

DataChannelReader::DataChannelReader(PeerManager& manager, Ports ports)
    : m_manager(manager), m_ports(std::move(ports)) {}

std::string DataChannelReader::accessToken(const std::string& authKeyHex) {
    // An empty key gives an empty token, which playerControl never accepts; hashing it would give
    // a fixed, valid-looking token.
    if (authKeyHex.empty()) return std::string();
    return md5(KZBUtils::HexStringtoString(authKeyHex));
}

bool DataChannelReader::phraseOpens(const std::string& phrase, const std::string& authKeyHex) {
    if (authKeyHex.empty()) return false;
    // A wrong phrase is recognised by the result alone: it must be 64 characters long, and
    // characters 32 to 63 must be the MD5 text of characters 0 to 31.
    const std::string opened = DecodeAES(md5(phrase), KZBUtils::HexStringtoString(authKeyHex), true);
    return opened.size() == kPhraseProofBytes &&
           opened.compare(kDigestChars, kDigestChars, md5(opened.substr(0, kDigestChars))) == 0;
}

void DataChannelReader::read(PeerConn& session, std::string_view message) {
    From from;
    {
        // The lock is held just for this copy. Splitting and handling run without it, so a long
        // message does not hold up other sessions.
        PeerManager::Lock lock(m_manager);
        if (session.removed) return;
        from.addrId = session.remoteAddrId;
        from.peer = session.p2peer.get();
        from.page = session.socketId != 0;
        from.granted = session.accessGranted;
    }
    // The buffer and the split belong to this session's data thread alone.
    FrameSplitter& buffer = session.recvBuffer;
    FrameSplit& split = session.recvSplit;
    buffer.feed(message, m_ports.cameraKey(), split);
    for (HubFrame& frame : split.frames) {
        NetworkRecData record;
        record.cmd = frame.cmd;
        record.type = frame.type;
        record.srcId = from.addrId;
        record.seq = frame.seq;
        record.payload = std::move(frame.payload);
        record.origin = FrameOrigin::DataChannel;
        if (!handle(session, from, std::move(record))) {
            // A refused frame drops the rest of the message, and what it began.
            buffer.reset();
            return;
        }
    }
    // Faults are reported after the whole frames were handled; a refused frame returns above and
    // leaves them unreported.
    for (FrameFault fault : split.faults) {
        if (fault == FrameFault::BodyTooLong) m_ports.report(kTooLongReport);
        log("data channel of %u: %s", from.addrId, frameFaultName(fault));
    }
}

void DataChannelReader::end(PeerConn& session, const From& from, const char* why) {
    log("data channel of %u: %s; the session ends", from.addrId, why);
    m_manager.removeSession(session);
}

bool DataChannelReader::handOn(PeerConn& session, const From& from, NetworkRecData frame) {
    if (m_ports.pushFrame(std::move(frame))) return true;
    end(session, from, "the received-frame queue is full");
    return false;
}

bool DataChannelReader::handle(PeerConn& session, const From& from, NetworkRecData frame) {
    // Talk-back audio is exempt because its bodies may be far larger than any command's. A command
    // beyond the limit costs the viewer the session, not just the frame.
    if (frame.payload.size() > kMaxCommandBody && frame.cmd != FRAME_CMD_PLAYER_SOUND) {
        end(session, from, "a command body beyond its limit");
        return false;
    }
    if (frame.cmd == FRAME_CMD_WEBRTC_SIGNAL && frame.type == FRAME_CMD_REQ) return signalling(session, from, frame);
    if (frame.cmd == FRAME_CMD_STORAGE_PLAYBACK && frame.type == FRAME_CMD_REQ && from.page && !from.granted) {
        // Stored clips are video too: a page plays them after the access check.
        MYJson::Value answer = jsonFromString(frame.payload);
        // A body that is not an object cannot take a status member, so it is replaced by an empty
        // one. Otherwise the viewer gets its own request back with the status added.
        if (!answer.isObject()) answer = MYJson::Value(MYJson::objectValue);
        answer["status"] = -1;
        m_manager.sendFrame(FRAME_CMD_STORAGE_PLAYBACK, FRAME_CMD_RES, jsonToString(answer), from.addrId, kPlainAnswer,
                            from.peer);
        return false;
    }
    const bool viewerCommand = frame.cmd == FRAME_CMD_HEART_BEAT || frame.cmd == FRAME_CMD_PLAYER_SOUND ||
                               frame.cmd == FRAME_CMD_PLAYER_CAMERA_CONTROLLER ||
                               frame.cmd == FRAME_CMD_STORAGE_PLAYBACK || frame.cmd == FRAME_CMD_CREATE_CAMERA_CHANNEL;
    // An unknown command is ignored rather than refused: true lets the frames after it be handled.
    if (!viewerCommand) {
        log("data channel of %u: command 0x%02x is not a viewer's", from.addrId, frame.cmd);
        return true;
    }
    if (frame.cmd == FRAME_CMD_HEART_BEAT && frame.type == FRAME_CMD_REQ) {
        m_manager.sendFrame(FRAME_CMD_HEART_BEAT, FRAME_CMD_RES, "{}", from.addrId, kPlainAnswer, from.peer);
        return true;
    }
    if (frame.cmd == FRAME_CMD_PLAYER_SOUND && frame.type == FRAME_CMD_REQ) {
        // While armed, talk-back is dropped without an answer, and the message goes on.
        if (m_ports.isArmed()) return true;
        // The first byte is a flag and the rest is audio: 01 AA BB sets talking and pushes AA BB.
        // Any other flag ends the talk, and the bytes after it are not used.
        if (static_cast<uint8_t>(frame.payload[0]) == kTalkStarts) {
            m_ports.setTalkStatus(kTalking);
            // Read where it lies: a talk-back body may be up to 32 MiB.
            m_ports.pushTalkAudio(std::string_view(frame.payload).substr(1));
        } else {
            m_ports.setTalkStatus(kTalkEnded);
        }
        return true;
    }
    // A viewer's reply to a channel request needs no action, so it is not queued.
    if (frame.cmd == FRAME_CMD_CREATE_CAMERA_CHANNEL && frame.type == FRAME_CMD_RES) return true;
    if (frame.cmd == FRAME_CMD_PLAYER_CAMERA_CONTROLLER && frame.type == FRAME_CMD_REQ)
        return playerControl(session, from, std::move(frame));
    // Left for the queue are stored-clip requests that passed the check above and those frames of
    // viewer commands whose type was not dealt with here.
    return handOn(session, from, std::move(frame));
}

bool DataChannelReader::signalling(PeerConn& session, const From& from, const NetworkRecData& frame) {
    const MYJson::Value request = jsonFromString(frame.payload);
    const MYJson::Value& member = JsonRead::member(request, "command");
    // A missing or non-integer command reads as 0, which is not the signalling command and so is
    // answered with -1.
    const int command = member.isInt() ? member.asInt() : 0;
    // Signalling about this very session is taken as from its owner; the device commands
    // (reboot, Wi-Fi, card format, soft reboot) come only from the cloud.
    bool own = false;
    if (command == kSignalSubCommand) {
        PeerManager::Lock lock(m_manager);
        // The source named inside the signal must be the session's own remote id. A session
        // removed in the meantime owns nothing.
        own = !session.removed && SignalMessage::read(frame.payload).src == session.remoteUuid;
    }
    // Answered first: a "CLOSE" ends the session the answer goes out on.
    MYJson::Value answer(MYJson::objectValue);
    answer["command"] = command;
    answer["status"] = own ? 1 : -1;
    // Status 1 says the signal was accepted, not that it worked, since it goes out before the
    // signal is acted on.
    m_manager.sendFrame(FRAME_CMD_WEBRTC_SIGNAL, FRAME_CMD_RES, jsonToString(answer), from.addrId, kPlainAnswer,
                        from.peer);
    // For a signal that is not the session's own, onSessionSignal is not called and the false
    // result drops the rest of the message.
    return own && m_manager.onSessionSignal(session, frame.payload);
}

bool DataChannelReader::playerControl(PeerConn& session, const From& from, NetworkRecData frame) {
    MYJson::Value request = jsonFromString(frame.payload);
    const int command = JsonRead::readInt(request, "command");
    // Commands up to this limit are stream control and go to the queue; higher ones are
    // subscriptions, settled here with a token.
    if (command <= kLastControllerCommand) {
        if (from.page && !from.granted) {
            // A page starts or stops streams only after the access check. The request is echoed
            // when it is an object (any other JSON value reads as command 0).
            if (!request.isObject()) request = MYJson::Value(MYJson::objectValue);
            request["status"] = -1;
            m_manager.sendFrame(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_RES, jsonToString(request), from.addrId,
                                kPlainAnswer, from.peer);
            return false;
        }
        // Play, keep-alive and stop are the hub controller's.
        m_ports.usageEvent(kUsagePlayerControl);
        return handOn(session, from, std::move(frame));
    }
    // Without a linked account the request is refused with no answer at all.
    if (!m_ports.linked()) return false;

    const uint32_t cameraId = JsonRead::readUInt(request, "cameraId");
    const std::string token = JsonRead::readString(request, "token");
    const std::string authKey = m_ports.authKey();
    const std::string access = accessToken(authKey);
    // The token may be the access token itself or a phrase that opens the auth key. The phrase is
    // tried second, so a viewer with the right token skips the decryption. The empty test keeps an
    // empty token from matching when there is no key.
    bool granted = !access.empty() && token == access;
    const bool byPhrase = !granted && phraseOpens(token, authKey);
    granted = granted || byPhrase;

    // The request is sent back as the answer, so the token or phrase is masked first.
    request["token"] = "******";
    if (granted) {
        m_ports.usageEvent(kUsageSubscription);
        PeerManager::Lock lock(m_manager);
        session.grantAccess(true);
        // Command 11 sets the camera and turns snapshots off, and 21 does the reverse, so a
        // session follows one or the other. Command 13 leaves the snapshot setting as it was,
        // while 23 resets both. Any other number still grants access and is answered with 1.
        switch (command) {
            case 11:
                session.watchCamera(cameraId);
                session.watchSnapshots(false);
                break;
            case 13: session.watchCamera(0); break;
            case 21:
                session.watchCamera(0);
                session.watchSnapshots(true);
                break;
            case 23:
                session.watchCamera(0);
                session.watchSnapshots(false);
                break;
            default: break;
        }
        request["status"] = 1;
        // A viewer that came with the phrase gets the access token, which passes the first
        // comparison next time.
        if (byPhrase) request["access_token"] = access;
    } else {
        // A failed attempt also takes back access granted earlier and ends what the session was
        // watching.
        PeerManager::Lock lock(m_manager);
        session.grantAccess(false);
        session.watchCamera(0);
        session.watchSnapshots(false);
        request["status"] = -1;
    }
    // Both branches have released the lock by now, so the answer is sent without holding it.
    m_manager.sendFrame(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_RES, jsonToString(request), from.addrId,
                        kPlainAnswer, from.peer);
    return granted;
}
