#pragma once

#include <memory>

class HubContral;

// A cloud-detection worker of the hub controller: a thread that takes requests with
// HubContral::getRequest and sends them. The application's detection layer provides it;
// the hub controller only owns it. Destroying a worker stops its thread and waits for it,
// so the controller it polls may go right after.
class DetectionWorker {
public:
    virtual ~DetectionWorker() = default;
};

// Makes the controller's workers. The start root installs the application's factory with
// HubContral::setDetectionWorkerFactory; tests hand a controller their own.
class DetectionWorkerFactory {
public:
    virtual ~DetectionWorkerFactory() = default;
    // A new worker polling `hub`, its thread started. `hub` outlives the worker (the
    // controller destroys its workers first). Called on the thread that runs HubContral::init.
    virtual std::unique_ptr<DetectionWorker> makeWorker(HubContral& hub) = 0;
};
