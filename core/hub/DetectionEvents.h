#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Where the hub controller's detection decision reports to: the application's event
// manager. core/hub cannot see the application, so the start root installs the
// application's side with HubContral::setDetectionEvents; tests hand a controller their own.
// Called on the detection workers' threads (both at once) and on the core thread, with no
// lock of the controller held; an implementation guards its own state.
class DetectionEvents {
public:
    virtual ~DetectionEvents() = default;
    // Motion of `tag` seen between two snapshots; `score` in 0..1.
    virtual void sendMotionPush(const std::string& snapshotUrl, const std::string& tag, float score) = 0;
    // A recognised face.
    virtual void sendPeoplePush(const std::string& snapshotUrl, const std::string& personUid,
                                const std::string& name) = 0;
    // Too many face-check switch-ons in a short time: hold the motion pushes back.
    virtual void pauseAiCheck() = 0;
    // The account's arm level changed (a security broadcast): the detection service's
    // per-camera push timers and the event intervals start afresh. Core thread.
    virtual void resetTimers() = 0;
};

// The hub camera's detection settings as the decision reads them, at each answer.
struct DetectionCameraSettings {
    int32_t faceType = 0;  // 1 object detection, 2 face recognition, else neither
    bool aiMotionDetect = true;
    bool aiMotionPerson = true;
    bool aiMotionVehicle = true;
    bool aiMotionAnimal = true;
};
using DetectionSettingsSource = std::function<DetectionCameraSettings()>;
