#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/foundation/LinuxLock.h"
#include "core/hub/DetectionEvents.h"
#include "core/stream/SoundStatusSink.h"

class HubContral;
// The event state of the hub's own camera: whether motion, a person or a sound is reported,
// and eight countdown timers that space the events of each kind and the pushes they may
// carry. A report becomes an event frame 0x41 to the cloud service, arms the hub
// controller's alarm for the camera and marks its recorders; the cloud detection's motion
// and people pushes go out here too. Created on first use and never destroyed; callable
// from any thread. The start root installs it as the core's sound sink and as the hub
// controller's event side.
//
// Locks: the motion group (motion status and six timers) and the sound group (sound status
// and two timers) each have their own lock; the two are never held together, the account is
// read before either is taken, and the hub controller and the cloud link are called with
// neither held.
class EventManage final : public SoundStatusSink, public DetectionEvents {
public:
    // The countdown timers. Motion: event interval of event-only motion reports (and the
    // pause of disableMotion); MotionBig: of motion reports that may push; People, Sound:
    // event intervals of their reports; the three *Push: push intervals; AiCheckPause: the
    // pause between cloud-detection motion pushes and between face-check starts.
    enum class EventKind : size_t { Motion, People, Sound, SoundPush, MotionPush, PeoplePush, MotionBig, AiCheckPause };

    static EventManage* getInstance();
    // The singleton as the hub controller's event side (HubContral::setDetectionEvents);
    // it owns nothing, the singleton is never destroyed.
    static std::shared_ptr<DetectionEvents> detectionEvents();

    // Counts every running timer (above 0) down by `elapsed` seconds; a timer may end a
    // little below 0, which counts as stopped. The account session calls it only while
    // signed in.
    void update(float elapsed);

    // Seconds left on a timer; a value above 0 means it runs.
    float getIntervalLeft(EventKind kind);
    void setIntervalLeft(EventKind kind, float seconds);

    // A motion report of the hub camera (true at the start, false at the end); `onlyEvent`
    // asks for a silent event. With face type 1 a start also switches the hub controller's
    // face check on (or re-arms the running AI-check pause).
    void updateMotionStatus(bool status, bool onlyEvent);
    bool getMotionStatus();
    // A person report of the hub camera. A pushable start outside the people push interval
    // sends nothing and hands the push to the snapshot uploader (upload status 1, type 5).
    void updatePeopleStatus(bool status, bool onlyEvent);
    // The hub camera's sound report; only changes count. The second argument is ignored.
    void updateSoundStatus(bool sound, bool unused) override;
    bool getSoundStatus();
    // Drops event-only motion reports for `seconds`.
    void disableMotion(int seconds);

    // The two detection switches; off until the account applies the camera parameters.
    void setSoundDetect(bool on) { m_bSoundDetect.store(on); }
    bool getSoundDetect() const { return m_bSoundDetect.load(); }
    void setMotionDetect(bool on) { m_bMotionDetect.store(on); }
    bool getMotionDetect() const { return m_bMotionDetect.load(); }

    // A motion push (0x41: "type" 1, "MotionTag" and "Score" in whole percent when `tag` is
    // set, "SnapshotUrl" when set), unless the AI-check pause runs; sending re-arms it.
    void sendMotionPush(const std::string& snapshotUrl, const std::string& tag, float score) override;
    // A people event (0x41: "type" 5, "name", "person_uid"): inside the people interval it
    // carries "nopush" and "noemail" true, else "SnapshotUrl" when set; the interval re-arms.
    void sendPeoplePush(const std::string& snapshotUrl, const std::string& personUid,
                        const std::string& name) override;
    // Re-arms the AI-check pause.
    void pauseAiCheck() override;
    // Stops all eight timers; statuses and switches stay.
    void cleanCheckIntervalTime();
    // The controller's arm-level reset: the detection service's push timers
    // (AIService::resetTimers), then cleanCheckIntervalTime. Core thread.
    void resetTimers() override;

    // Checks of the lock rules: how many of this object's locks the calling thread holds,
    // and how many times one was taken while the other was held. A tap (tests) sees each
    // hub-controller call ("pushCameraAlarm", "motionEvent", ...) just before it is made.
    static int locksHeldByThisThread();
    int lockOrderFaults() const { return m_lockOrderFaults.load(); }
    using CallTap = std::function<void(const char* call)>;
    void setHubCallTap(CallTap tap);

    EventManage(const EventManage&) = delete;
    EventManage& operator=(const EventManage&) = delete;

private:
    EventManage() = default;
    class GroupLock;
    struct HubCamera;
    float* timer(EventKind kind, LinuxLock** lock);
    void callHub(const char* call, const std::function<void()>& made);
    void clearStatus(LinuxLock& lock, bool& status);
    bool startEvent(LinuxLock& lock, bool& current, float& interval, bool status, float seconds);
    void raiseAlarm(const HubCamera& camera, const char* call, void (HubContral::*event)());

    LinuxLock m_motionLock;
    bool m_bMotionStatus = false;
    float m_fMotionIntervalTime = 5.0f;
    float m_fAiCheckPauseTime = 0.0f;
    float m_fPeopleIntervalTime = 5.0f;
    float m_fMotionBigIntervalTime = 5.0f;
    float m_fMotionPushIntervalTime = 0.0f;
    float m_fPeoplePushIntervalTime = 0.0f;

    LinuxLock m_soundLock;
    bool m_bSoundStatus = false;
    float m_fSoundIntervalTime = 5.0f;
    float m_fSoundPushIntervalTime = 0.0f;

    std::atomic<bool> m_bMotionDetect{false};
    std::atomic<bool> m_bSoundDetect{false};
    std::atomic<int> m_lockOrderFaults{0};
    LinuxLock m_tapLock;
    std::shared_ptr<CallTap> m_hubCallTap;
};
