/*
 * Builds the camera's LinuxNetConnect, with session callbacks that feed the audio controller, and
 * hands its ownership to the cloud link's video slot.
 */
#include "core/firmware/camera/CameraSecondLink.h"

#include "core/cloudlink/LinuxNetMgr.h"
#include "core/firmware/transport/AccountSecondLinkSession.h"
#include "core/stream/AudioController.h"

std::unique_ptr<LinuxNetConnect> CameraSecondLink::make(LinuxNetMgr& link, const Options& options) {
    // The callbacks below copy this pointer rather than the options, so the options may go away
    // once make returns.
    AudioController* audio = options.audio ? options.audio : AudioController::getInstance();
    LinuxNetConnect::Options connect;
    connect.link = &link;
    connect.ownSession = std::make_shared<AccountSecondLinkSession>(
        [audio](int status) { audio->setCurStatus(status); },
        [audio](std::string_view bytes) { audio->pushAudioData(bytes, true); });
    connect.connectWaitSeconds = options.connectWaitSeconds;
    connect.writeWaitSeconds = options.writeWaitSeconds;
    auto second = std::make_unique<LinuxNetConnect>(std::move(connect));
    // Done before the link is returned, so install never puts an uninitialised one in the slot.
    second->init();
    return second;
}

void CameraSecondLink::install(LinuxNetMgr& link) { install(link, Options{}); }

void CameraSecondLink::install(LinuxNetMgr& link, const Options& options) { link.setVideoLink(make(link, options)); }
