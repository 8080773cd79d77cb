// The task's raw commands (one class, split from Task.cpp by topic): the GET_VIDEO stream,
// ADD_CAMERA, SETTING_CAMERA_WIFI and the firstFrame talk-back.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/AccountData.h"
#include "core/account/LoginStep.h"
#include "core/firmware/camera/CommandListener.h"
#include "core/firmware/camera/ProvisioningFraming.h"
#include "core/firmware/camera/RequestGathering.h"
#include "core/firmware/camera/Task.h"
#include "core/firmware/camera/VideoStreamReader.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/security/RsaCipher.h"
#include "core/stream/AudioController.h"

namespace fwcmd {

namespace {

constexpr uint8_t kAddDevice = 1;
constexpr uint8_t kRequest = 1;
constexpr int kSignInPauseMs = 1000;

std::string confirmation() {
    MYJson::Value value(MYJson::objectValue);
    value["status"] = 1;
    return jsonToString(value);
}

}  // namespace

// Stops at the first failure: a body too long for the prefix writes nothing, and a failed prefix
// write leaves the body unsent.
bool task::writeLengthPrefixed(const std::string& body) {
    const std::optional<std::string> prefix = ProvisioningFraming::lengthPrefix(body.size());
    return prefix && writeAll(*prefix) && writeAll(body);
}

void task::handleGetVideo() {
    // An installed handler replaces the whole default command, here and in the three handlers
    // below.
    if (m_handlers.getVideo) {
        m_handlers.getVideo(*this);
        return;
    }
    limitSendWait();
    // The reader runs on this thread, and the callback loads bRun113 afresh on each call, so the
    // reader sees a change made while it streams.
    auto reader = std::make_unique<VideoStreamReader>(connfd.get(), [] { return bRun113.load(); });
    reader->run();
}

void task::handleAddCamera() {
    if (m_handlers.addCamera) {
        m_handlers.addCamera(*this);
        return;
    }
    AccountData* account = AccountData::getInstance();
    // The hub speaks first: the peer gets the identity with the public key before its own request
    // is read.
    MYJson::Value identity(MYJson::objectValue);
    identity["publickey"] = KZBUtils::readStringAsFile(WRITABLEPATH + "Key/publiceKey.pem");
    identity["serial_number"] = account->getSerialNumber();
    identity["status"] = 1;
    identity["association"] = account->getIsLogin();
    identity["firmware_version"] = account->getFirmwareVersion();
    if (!writeLengthPrefixed(jsonToString(identity))) return;

    std::optional<std::string_view> body;
    recvBuffer.clear();
    const GatherEnd end = gatherRequest(connfd.get(), std::string(), kReceiveBytes - 1,
                                        ProvisioningFraming::kAddCameraBufferBytes, [this, &body](const std::string& piece) {
                                            recvBuffer += piece;
                                            // The body is a view into recvBuffer, and appending
                                            // may move that text, so the view is taken anew after
                                            // each piece. recvBuffer must stay unchanged until the
                                            // body is copied for decoding below.
                                            body = ProvisioningFraming::requestBody(recvBuffer);
                                            return body.has_value();
                                        });
    // A closed connection, a time-out or a request that outgrows the limit leaves no complete
    // body, so nothing may be decoded.
    if (end != GatherEnd::Answered) return;
    // The request names the servers and the account the hub moves to, with no credentials:
    // a bound hub takes one only after a factory reset has unbound it.
    if (account->getIsLogin()) {
        log("ADD_CAMERA refused: the hub is associated with an account");
        return;
    }
    // The request is decoded with the private key file kept beside the public one sent in the
    // identity.
    const std::string plain =
        DecodeRSAData(KZBUtils::readStringAsFile(WRITABLEPATH + "Key/privateKey.pem"), std::string(*body), kRsaBlockBytes);
    if (!account->recvUDPData(kAddDevice, kRequest, 0, plain, AccountData::kFirmwareSender)) return;
    // The sign-in begins again from its first step; confirmed only once it is through.
    for (int pauses = 0;; ++pauses) {
        // The step is checked before each pause, so a sign-in that is already through is confirmed
        // without waiting. With a limit of 3 pauses there would be four checks, about three
        // seconds apart from first to last.
        if (account->getLoginStep() == LoginSteps::kSignedIn) {
            writeLengthPrefixed(confirmation());
            return;
        }
        // Giving up sends nothing: the peer learns of a failed or slow sign-in only by the missing
        // confirmation.
        if (pauses == kSignInPauses || !bRun113.load()) return;
        pause(kSignInPauseMs);
    }
}

void task::handleSettingWifi(const std::string& request) {
    if (m_handlers.settingWifi) {
        m_handlers.settingWifi(*this, request);
        return;
    }
    const auto credentials = ProvisioningFraming::wifiCredentials(request);
    if (!credentials) return;
    // Confirmed before the settings are applied, so the reply says that the request was
    // understood, not that the network was joined. If the reply cannot be written, the settings
    // are left as they were.
    if (!writeLengthPrefixed(confirmation())) return;
    AccountData::getInstance()->settingWifi(credentials->first, credentials->second);
}

void task::handleAudioConnect(const char* raw) {
    if (m_handlers.audioConnect) {
        m_handlers.audioConnect(*this, raw);
        return;
    }
    AudioController* audio = AudioController::getInstance();
    // Playback is started and the status set to 1 before the first piece is pushed; once the loop
    // ends, playback is stopped and the status becomes 2.
    audio->playAudioByData();
    audio->setCurStatus(1);
    std::vector<char> buffer(kReceiveBytes);
    std::string pending;
    for (;;) {
        ssize_t got;
        // A receive interrupted by a signal is repeated, so it does not end the talk-back.
        do {
            got = ::recv(connfd.get(), buffer.data(), buffer.size(), 0);
        } while (got < 0 && errno == EINTR);
        // Zero means the peer closed; any other error, a receive time-out included, ends the
        // talk-back too.
        if (got <= 0) break;
        pending.append(buffer.data(), static_cast<size_t>(got));
        // Dividing and multiplying rounds down to whole pieces: if a piece were 100 bytes, 250
        // pending bytes would give 200, so two pieces are pushed and 50 bytes wait for the next
        // read.
        const size_t whole = pending.size() / kTalkBackPieceBytes * kTalkBackPieceBytes;
        for (size_t at = 0; at < whole; at += kTalkBackPieceBytes)
            audio->pushAudioData(std::string_view(pending).substr(at, kTalkBackPieceBytes), false);
        // Erased only after the loop, since the pushed views point into pending. A remainder
        // shorter than a piece when the connection ends is not played.
        pending.erase(0, whole);
    }
    audio->stopAudioPCM();
    audio->setCurStatus(2);
}

}  // namespace fwcmd
