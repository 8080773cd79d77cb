#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "core/foundation/LinuxLock.h"
#include "core/hub/DetectionEvents.h"
#include "core/stream/SoundStatusSink.h"

// The event state of the hub's detection: the intervals that must pass between two
// events of a kind, the hub camera's sound state, and the motion and people pushes of the
// cloud detection. Created on first use and never destroyed; callable from any thread. The
// start root installs it as the core's sound sink and as the hub controller's event side.
class EventManage final : public SoundStatusSink, public DetectionEvents {
public:
    // MotionPush and PeoplePush are the countdowns of the cloud detection's pushes.
    enum class EventKind : size_t { Motion, People, Sound, SoundPush, MotionPush, PeoplePush };

    static EventManage* getInstance();
    // The singleton as the hub controller's event side (HubContral::setDetectionEvents);
    // it owns nothing, the singleton is never destroyed.
    static std::shared_ptr<DetectionEvents> detectionEvents();

    // Counts the interval timers down by `elapsed` seconds, stopping at 0. The account
    // session calls it only while signed in.
    void update(float elapsed);

    // Seconds left before another event of the kind may be raised.
    float getIntervalLeft(EventKind kind);
    // Starts the kind's interval after an event.
    void setIntervalLeft(EventKind kind, float seconds);

    // The hub camera's sound detector: a start (true) or end (false) of a sound. A change to
    // true while the camera is live and its sound detection is on starts the sound interval
    // and sends a sound event (0x41, type 2; "nopush" and "noemail" while the push interval
    // runs) to the cloud service, after arming the hub controller's alarm for the hub camera
    // and its sound event when the controller exists. A start during the sound interval is
    // ignored. No lock is held while the controller and the link are called.
    void updateSoundStatus(bool sound, bool unused) override;
    bool getSoundStatus();
    // Sound detection of the hub camera on or off (on at first).
    void setSoundDetect(bool on);
    bool getSoundDetect();
    // Motion detection of the hub camera on or off (on at first); kept for the firmware's
    // motion detector, which the hub does not start.
    void setMotionDetect(bool on);
    bool getMotionDetect();
    // A motion push (0x41, AES, to the server: "type" 1, "MotionTag" and "Score" in whole
    // percent when `tag` is set, "SnapshotUrl" when set), unless the motion-push countdown
    // runs; sending restarts it at the account's AI motion check interval. Any thread.
    void sendMotionPush(const std::string& snapshotUrl, const std::string& tag, float score) override;
    // A people push (0x41: "type" 5, "name", "person_uid"): while the people-push interval
    // runs it carries "nopush" and "noemail" true; otherwise the interval restarts at the
    // account's people event interval and it carries "SnapshotUrl" when set. Any thread.
    void sendPeoplePush(const std::string& snapshotUrl, const std::string& personUid,
                        const std::string& name) override;
    // Holds motion pushes back for the account's AI motion check interval. Any thread.
    void pauseAiCheck() override;
    // Zeroes every interval timer (motion, people, sound and the push countdowns), so the
    // next event of each kind is raised at once. Any thread.
    void cleanCheckIntervalTime();
    // The controller's arm-level reset: the detection service's push timers
    // (AIService::resetTimers), then cleanCheckIntervalTime. Core thread.
    void resetTimers() override;

    EventManage(const EventManage&) = delete;
    EventManage& operator=(const EventManage&) = delete;

private:
    EventManage() = default;

    LinuxLock m_lock;
    std::array<float, 6> m_intervalLeft{};
    bool m_bSoundStatus = false;
    bool m_bSoundDetect = true;
    bool m_bMotionDetect = true;
};
