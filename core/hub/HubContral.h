#pragma once

#include <cstdint>

#include "core/cloudlink/NetworkRecData.h"

// The hub controller: runs the stream clients of the account's cameras for the viewers.
// Created by the account session once it is signed in and owned by it for the life of the
// process. Every operation runs on the core thread (the session's ticks and its frame
// dispatcher), so it takes no lock of its own.
//
// This build holds no stream clients yet: the controller answers the calls the session
// makes and does nothing with them. The operations are virtual so that a test can stand
// in for the controller.
class HubContral {
public:
    HubContral();
    virtual ~HubContral();
    HubContral(const HubContral&) = delete;
    HubContral& operator=(const HubContral&) = delete;

    // Sets the controller up for the signed-in account. Returns 1.
    virtual int init();
    // The 0.5 s tick: ticks every stream client and drops stopped ones; does nothing while
    // the session is paused.
    virtual void update(float elapsed);
    // Camera play, keep-alive and stop (0x53 type 0), security status (0x30) and upload
    // URL and token (0xB0). Does nothing while the account is disabled.
    virtual void onServerFrameEvent(NetworkRecData frame);
    // Resets the upload bitrate ratio of the continuous-recording client, when there is one.
    virtual void resetBitrateRatio();
    // Stops sending the camera's stream to the viewer and ends those clients' service;
    // nothing without such a client.
    virtual void stopVideoClient2(uint32_t cameraId, uint32_t viewerId);

    // The camera whose stream the controller serves; -1 while none.
    int32_t getCurrentCameraId() const { return m_iCurCameraId; }

private:
    int32_t m_iCurCameraId = -1;
};
