#include "core/hub/HubContral.h"

#include "core/account/AccountData.h"

HubContral::HubContral() = default;

HubContral::~HubContral() = default;

int HubContral::init() { return 1; }

void HubContral::update(float /*elapsed*/) {
    if (AccountData::getInstance()->getIsPaused()) return;
    // No stream clients in this build.
}

void HubContral::onServerFrameEvent(NetworkRecData /*frame*/) {
    if (!AccountData::getInstance()->getIsEnabled()) return;
    // Camera play, security status and upload URL are handled with the stream clients.
}

void HubContral::resetBitrateRatio() {}

void HubContral::stopVideoClient2(uint32_t /*cameraId*/, uint32_t /*viewerId*/) {}
