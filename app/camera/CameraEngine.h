#pragma once

#include "app/camera/UpdateListener.h"

// The camera engine: follows the camera registry and keeps one snapshot worker per listed
// camera, beside the registry's monitors. Made once per process and never destroyed.
//
// So far it is only the registry's listener: it starts no monitor and no worker, and its
// slots do nothing; the workers and monitors grow here.
class CameraEngine : public UpdateListener {
public:
    // The process's engine; the first call makes it and registers it with
    // CameraList::getInstance() (safe when threads race on it).
    static CameraEngine* getInstance();

    CameraEngine(const CameraEngine&) = delete;
    CameraEngine& operator=(const CameraEngine&) = delete;

private:
    CameraEngine() = default;
};
