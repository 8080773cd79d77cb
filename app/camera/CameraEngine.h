#pragma once

#include <map>
#include <memory>

#include "app/base/Camera.h"
#include "app/camera/CameraPort.h"
#include "app/camera/SnapshotWorker.h"
#include "app/camera/UpdateListener.h"

class CameraList;

// The camera engine: follows the camera registry and keeps one snapshot worker per
// account camera (id above 0), asks for the camera's ONVIF event subscription unless it
// is in image mode, ends it when the camera goes, and turns ONVIF events into the worker's
// detection window (or, after a failed subscription of an online "auto" camera, image mode).
//
// Every slot runs with the registry's lock held, which also guards the workers; a worker
// is released (its thread joined) under that lock, and never waits for it once stopped.
class CameraEngine : public UpdateListener {
public:
    // The port the shell installs before the first getInstance.
    static void setPort(CameraPort port);
    // The process's engine over CameraList::getInstance(); the first call makes it (safe
    // when threads race on it).
    static CameraEngine* getInstance();

    // An engine over `list`: starts the list's two monitors (unless told not to), registers
    // and watches the cameras listed so far. Tests make their own.
    CameraEngine(CameraList& list, CameraPort port, bool startEventMonitor = true);
    // Stops every worker (tests; the process's engine is never destroyed).
    ~CameraEngine();
    CameraEngine(const CameraEngine&) = delete;
    CameraEngine& operator=(const CameraEngine&) = delete;

    void onCameraAdded(std::shared_ptr<Camera> camera) override;
    void onCameraUpdated(std::shared_ptr<Camera> camera) override;
    void onCameraRemoved(std::shared_ptr<Camera> camera) override;
    void onCameraEvent(String type, JSONObject payload) override;

    // The worker watching the record, or null (tests).
    std::shared_ptr<SnapshotWorker> workerOf(const std::shared_ptr<Camera>& camera);

private:
    void askForEvents(const Camera& camera);

    CameraList& m_list;
    CameraPort m_port;
    std::map<std::shared_ptr<Camera>, std::shared_ptr<SnapshotWorker>> m_workers;
};
