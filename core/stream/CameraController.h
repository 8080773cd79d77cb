#pragma once

#include <string>

#include "core/foundation/LinuxLock.h"

// The pipeline of the hub's own camera (capture, encoders, audio). Created on first use
// and never destroyed; its operations may be called from any thread.
//
// This build has no capture device: start and stop only move the pipeline's state, and
// the camera parameters are kept for the encoders to come.
class CameraController {
public:
    // The singleton; initialised on the first call (which stores the hub camera's
    // password in the account).
    static CameraController* getInstance();

    // Starts the pipeline when it is stopped (storing the hub camera's password in the
    // account); nothing while it runs.
    void start();
    // Stops the pipeline when it runs; nothing while it is stopped.
    void stop();
    bool isRunning();

    // The hub camera's settings ("parameters" text of its record), applied on the next start.
    void setParameters(const std::string& parameters);
    std::string getParameters();

    CameraController(const CameraController&) = delete;
    CameraController& operator=(const CameraController&) = delete;

private:
    CameraController() = default;
    void storeCameraPassword();

    LinuxLock m_lock;
    bool m_bRunning = false;
    std::string m_strParameters;
};
