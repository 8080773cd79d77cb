/*
 * Turns motion, people and sound reports for the hub's camera into alarm entries, recorder event
 * marks and JSON event frames for the cloud, with countdown timers to hold back repeats. A report
 * copies what it needs from the account, passes the detection switches and its interval under a
 * group lock, and releases that lock before it calls the hub or sends a frame. Motion and people
 * share one lock and one status flag; sound has its own, and the two locks are taken in turn, not
 * nested. The timers run down through update, which must be called regularly with the elapsed
 * time.
 */
#include "app/detection/EventManage.h"

#include <cstdio>

#include "app/detection/AIService.h"
#include "core/account/AccountData.h"
#include "core/account/CCLog.h"
#include "core/account/CameraData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"
#include "core/foundation/ScopedLock.h"
#include "core/hub/HubContral.h"

namespace {

thread_local int t_locksHeld = 0;

// Event type codes of the 0x41 body.
constexpr int kTypeMotion = 1;
constexpr int kTypeSound = 2;
constexpr int kTypePeople = 5;

void sendEventFrame(const MYJson::Value& body) {
    AccountData::cloudLink()->sendFrame(FRAME_CMD_EVENT_PRODUCE, FRAME_CMD_REQ, jsonToString(body), FRAME_ENCRYPT_AES,
                                        FRAME_DEST_SERVER, true);
}

// A body of `type` with the flags that keep the cloud from pushing and mailing.
MYJson::Value silentEvent(int type) {
    MYJson::Value body(MYJson::objectValue);
    body["type"] = type;
    body["nopush"] = true;
    body["noemail"] = true;
    return body;
}

bool running(float timer) { return timer > 0; }

// A timer that has run out keeps its last value, which may lie below zero: 0.5 less 0.75 gives
// -0.25 and stays there. That is why running tests for greater than zero.
void countDown(float& timer, float elapsed) {
    if (timer > 0) timer -= elapsed;
}

}  // namespace

// One group's lock, counted per thread so that holding both at once is noticed.
class EventManage::GroupLock {
public:
    GroupLock(EventManage& owner, LinuxLock& lock) : m_lock(lock) {
        // Looked at before Lock, because a thread that already holds a group lock could wait for
        // one that took them the other way round. The case is only counted; the lock is still
        // taken.
        if (t_locksHeld > 0) owner.m_lockOrderFaults++;
        m_lock.Lock();
        t_locksHeld++;
    }
    ~GroupLock() {
        t_locksHeld--;
        m_lock.UnLock();
    }
    GroupLock(const GroupLock&) = delete;
    GroupLock& operator=(const GroupLock&) = delete;

private:
    LinuxLock& m_lock;
};

// What a report reads of the account, before any lock of this object is taken.
struct EventManage::HubCamera {
    // Members are initialised in the order of declaration and the two below use account, so it has
    // to stay first.
    AccountData* account = AccountData::getInstance();
    strTag_Camera_Info info = account->getCameraInfo();
    HubContral* hub = account->getHubContral();
};

EventManage* EventManage::getInstance() {
    static EventManage* instance = new EventManage();
    return instance;
}

// Built on an empty shared_ptr, the result owns nothing and never deletes the singleton. A
// weak_ptr made from it would count as expired at once.
std::shared_ptr<DetectionEvents> EventManage::detectionEvents() {
    return std::shared_ptr<DetectionEvents>(std::shared_ptr<void>(), getInstance());
}

int EventManage::locksHeldByThisThread() { return t_locksHeld; }

void EventManage::setHubCallTap(CallTap tap) {
    ScopedLock lock(&m_tapLock);
    m_hubCallTap = tap ? std::make_shared<CallTap>(std::move(tap)) : nullptr;
}

// The tap is copied under its lock but called after the release, so it may itself call
// setHubCallTap, and a tap replaced meanwhile lives until its call ends.
void EventManage::callHub(const char* call, const std::function<void()>& made) {
    std::shared_ptr<CallTap> tap;
    {
        ScopedLock lock(&m_tapLock);
        tap = m_hubCallTap;
    }
    if (tap) (*tap)(call);
    made();
}

// Gives the address of a timer and, through lock, the lock that guards it. The caller must take
// that lock before it reads or writes through the pointer.
float* EventManage::timer(EventKind kind, LinuxLock** lock) {
    *lock = kind == EventKind::Sound || kind == EventKind::SoundPush ? &m_soundLock : &m_motionLock;
    switch (kind) {
        case EventKind::Motion: return &m_fMotionIntervalTime;
        case EventKind::People: return &m_fPeopleIntervalTime;
        case EventKind::Sound: return &m_fSoundIntervalTime;
        case EventKind::SoundPush: return &m_fSoundPushIntervalTime;
        case EventKind::MotionPush: return &m_fMotionPushIntervalTime;
        case EventKind::PeoplePush: return &m_fPeoplePushIntervalTime;
        case EventKind::MotionBig: return &m_fMotionBigIntervalTime;
        case EventKind::AiCheckPause: return &m_fAiCheckPauseTime;
    }
    // Reached only for a kind that no case names; the lock chosen above is then the motion lock,
    // which guards this timer.
    return &m_fMotionIntervalTime;
}

float EventManage::getIntervalLeft(EventKind kind) {
    LinuxLock* lock = nullptr;
    float* left = timer(kind, &lock);
    GroupLock held(*this, *lock);
    return *left;
}

void EventManage::setIntervalLeft(EventKind kind, float seconds) {
    LinuxLock* lock = nullptr;
    float* left = timer(kind, &lock);
    GroupLock held(*this, *lock);
    *left = seconds;
}

void EventManage::update(float elapsed) {
    {
        GroupLock lock(*this, m_motionLock);
        for (float* left : {&m_fMotionIntervalTime, &m_fPeopleIntervalTime, &m_fMotionPushIntervalTime,
                            &m_fPeoplePushIntervalTime, &m_fMotionBigIntervalTime, &m_fAiCheckPauseTime})
            countDown(*left, elapsed);
    }
    GroupLock lock(*this, m_soundLock);
    countDown(m_fSoundIntervalTime, elapsed);
    countDown(m_fSoundPushIntervalTime, elapsed);
}

void EventManage::clearStatus(LinuxLock& lock, bool& status) {
    GroupLock held(*this, lock);
    status = false;
}

// Under the group's lock: a start inside the running interval is dropped (false); else the
// status is stored and a start re-arms the interval. True when an event is to be raised.
bool EventManage::startEvent(LinuxLock& lock, bool& current, float& interval, bool status, float seconds) {
    GroupLock held(*this, lock);
    // Only starts are held back. With a 10 second interval, a start at 0 raises an event, one at 4
    // is dropped, a stop at 5 clears the status, and a start at 6 is dropped with the status left
    // false.
    if (status && running(interval)) return false;
    current = status;
    if (status) interval = seconds;
    return status;
}

// The hub camera's alarm entry and the event mark of its recorders, with no lock held; none
// before the controller exists.
void EventManage::raiseAlarm(const HubCamera& camera, const char* call, void (HubContral::*event)()) {
    if (!camera.hub) return;
    callHub("pushCameraAlarm", [&] { camera.hub->pushCameraAlarm(camera.info.iCameraId); });
    callHub(call, [&] { (camera.hub->*event)(); });
}

void EventManage::updateMotionStatus(bool status, bool onlyEvent) {
    const HubCamera camera;
    const int32_t faceType = camera.account->checkCameraFaceType();
    const float eventInterval = camera.account->getMotionEventIntervalTime();
    const float pushInterval = camera.account->getMotionPushIntervalTime();
    const float pause = camera.account->getAiMotionCheckIntervalTime();

    if (!m_bMotionDetect.load()) return clearStatus(m_motionLock, m_bMotionStatus);
    // A camera that is not live keeps its status, whereas detection switched off clears it.
    if (!camera.info.bIsLive) return;
    if (!camera.info.bIsMotionDetect) return clearStatus(m_motionLock, m_bMotionStatus);
    // This comes before the interval test, so a start that startEvent then drops can still ask for
    // a face check. While the pause runs no check begins, and a start without onlyEvent sets the
    // pause back to its full length.
    if (faceType == 1 && status) {
        bool startFaceCheck = false;
        {
            GroupLock lock(*this, m_motionLock);
            if (running(m_fAiCheckPauseTime)) {
                if (!onlyEvent) m_fAiCheckPauseTime = pause;
            } else {
                startFaceCheck = true;
            }
        }
        if (startFaceCheck && camera.hub) callHub("setFaceCheck", [&] { camera.hub->setFaceCheck(true); });
    }
    // Starts with and without onlyEvent have separate intervals, so one kind does not hold back
    // the other; both are armed with the same length.
    if (!startEvent(m_motionLock, m_bMotionStatus, onlyEvent ? m_fMotionIntervalTime : m_fMotionBigIntervalTime,
                    status, eventInterval))
        return;
    raiseAlarm(camera, "motionEvent", &HubContral::motionEvent);
    if (faceType == 1) {
        MYJson::Value body = silentEvent(kTypeMotion);
        body["nosecurity"] = true;  // the cloud detection path pushes later
        return sendEventFrame(body);
    }
    if (onlyEvent) return sendEventFrame(silentEvent(kTypeMotion));
    bool pushHeld = false;
    {
        GroupLock lock(*this, m_motionLock);
        // Motion prolongs a people push interval that is running but does not begin one.
        if (running(m_fPeoplePushIntervalTime)) m_fPeoplePushIntervalTime = pushInterval;
        // The time left must be read before it is armed again. Ongoing motion therefore stays
        // silent: with 60 seconds, events at 0, 30 and 80 push only at 0, since the later ones
        // find 30 and 10 seconds left.
        pushHeld = running(m_fMotionPushIntervalTime);
        m_fMotionPushIntervalTime = pushInterval;
    }
    if (pushHeld) return sendEventFrame(silentEvent(kTypeMotion));
    // Outside the push interval the cloud pushes it, as it does the first sound event.
    MYJson::Value body(MYJson::objectValue);
    body["type"] = kTypeMotion;
    sendEventFrame(body);
}

bool EventManage::getMotionStatus() {
    GroupLock lock(*this, m_motionLock);
    return m_bMotionStatus;
}

void EventManage::updatePeopleStatus(bool status, bool onlyEvent) {
    const HubCamera camera;
    const float eventInterval = camera.account->getPeopleEventIntervalTime();
    const float pushInterval = camera.account->getMotionPushIntervalTime();

    // A start inside the interval ends here, before the detection switches are looked at, so it
    // leaves the status as it is even when detection is off.
    if (status && getIntervalLeft(EventKind::People) > 0) return;
    if (!m_bMotionDetect.load()) return clearStatus(m_motionLock, m_bMotionStatus);
    if (!camera.info.bIsLive) return;
    if (!camera.info.bIsMotionDetect) return clearStatus(m_motionLock, m_bMotionStatus);
    // The interval is looked at again: a report in between may have armed it.
    if (!startEvent(m_motionLock, m_bMotionStatus, m_fPeopleIntervalTime, status, eventInterval)) return;
    raiseAlarm(camera, "peopleEvent", &HubContral::peopleEvent);
    if (onlyEvent) return sendEventFrame(silentEvent(kTypePeople));
    bool pushHeld = false;
    {
        GroupLock lock(*this, m_motionLock);
        pushHeld = running(m_fPeoplePushIntervalTime);
        m_fPeoplePushIntervalTime = pushInterval;
    }
    if (pushHeld) return sendEventFrame(silentEvent(kTypePeople));
    // The snapshot uploader sends the push with its picture.
    camera.account->setCurUploadStatus(1);
    // Of the ways a raised people event can end, this is the one that sends no frame from here.
    camera.account->setCurUploadType(kTypePeople);
}

// Arms the interval that holds back motion starts with onlyEvent set; starts without it go by
// another timer. Zero lifts the hold.
void EventManage::disableMotion(int seconds) { setIntervalLeft(EventKind::Motion, static_cast<float>(seconds)); }

void EventManage::sendMotionPush(const std::string& snapshotUrl, const std::string& tag, float score) {
    const float pause = AccountData::getInstance()->getAiMotionCheckIntervalTime();
    {
        GroupLock lock(*this, m_motionLock);
        // Test and arming share one lock hold, so a second caller sees the pause the first one
        // armed. The same pause keeps updateMotionStatus from beginning another face check.
        if (running(m_fAiCheckPauseTime)) return;
        m_fAiCheckPauseTime = pause;
    }
    // The cast cuts off the fraction: 0.875 becomes 87.
    const int percent = static_cast<int>(score * 100);
    MYJson::Value body(MYJson::objectValue);
    body["type"] = kTypeMotion;
    if (!tag.empty()) {
        body["MotionTag"] = tag;
        body["Score"] = percent;
    }
    CCLOG("sendMotionPush motion sendPush true MotionTag : %s score %i, SnapshotUrl: %s", tag.c_str(), percent,
          snapshotUrl.c_str());
    if (!snapshotUrl.empty()) body["SnapshotUrl"] = snapshotUrl;
    sendEventFrame(body);
}

void EventManage::sendPeoplePush(const std::string& snapshotUrl, const std::string& personUid,
                                 const std::string& name) {
    const float interval = AccountData::getInstance()->getPeopleEventIntervalTime();
    MYJson::Value body(MYJson::objectValue);
    body["type"] = kTypePeople;
    body["name"] = name;
    body["person_uid"] = personUid;
    bool held = false;
    {
        GroupLock lock(*this, m_motionLock);
        // This is the interval updatePeopleStatus uses, so a frame sent here also holds back
        // starts there. A repeat inside it still goes out, but silent and without the snapshot,
        // and arms the interval again.
        held = running(m_fPeopleIntervalTime);
        m_fPeopleIntervalTime = interval;
    }
    if (held) {
        body["nopush"] = true;
        body["noemail"] = true;
    } else if (!snapshotUrl.empty()) {
        body["SnapshotUrl"] = snapshotUrl;
    }
    sendEventFrame(body);
    log2(held ? "sendPeoplePush face sendPush false" : "sendPeoplePush face sendPush true");
    log2("sendPeoplePush face EVENT_PEOPLE\n");
}

void EventManage::pauseAiCheck() {
    const float pause = AccountData::getInstance()->getAiMotionCheckIntervalTime();
    CCLOG("pauseAiCheck");
    GroupLock lock(*this, m_motionLock);
    m_fAiCheckPauseTime = pause;
}

void EventManage::cleanCheckIntervalTime() {
    {
        GroupLock lock(*this, m_motionLock);
        // Zero means not running. The status flags stay as they are, so a sound status that is
        // still true needs a stop before updateSoundStatus raises again.
        m_fMotionIntervalTime = m_fPeopleIntervalTime = m_fMotionPushIntervalTime = 0.0f;
        m_fPeoplePushIntervalTime = m_fMotionBigIntervalTime = m_fAiCheckPauseTime = 0.0f;
    }
    GroupLock lock(*this, m_soundLock);
    m_fSoundIntervalTime = m_fSoundPushIntervalTime = 0.0f;
}

void EventManage::resetTimers() {
    AIService::getInstance()->resetTimers();
    cleanCheckIntervalTime();
}

bool EventManage::getSoundStatus() {
    GroupLock lock(*this, m_soundLock);
    return m_bSoundStatus;
}

void EventManage::updateSoundStatus(bool sound, bool /*unused*/) {
    const HubCamera camera;
    const float eventInterval = camera.account->getSoundEventIntervalTime();
    const float pushInterval = camera.account->getSoundPushIntervalTime();
    MYJson::Value event(MYJson::objectValue);
    {
        GroupLock lock(*this, m_soundLock);
        if (sound && running(m_fSoundIntervalTime)) return;
        if (!m_bSoundDetect.load() || (camera.info.bIsLive && !camera.info.bIsSoundDetect)) {
            m_bSoundStatus = false;
            return;
        }
        if (!camera.info.bIsLive) return;
        // Unlike motion, a repeated start is ignored even after the interval has run out. With 10
        // seconds, a start at 0 raises an event, one at 12 changes nothing, a stop at 13 clears
        // the status, and a start at 14 raises again.
        if (sound == m_bSoundStatus) return;
        m_bSoundStatus = sound;
        if (!sound) return;
        m_fSoundIntervalTime = eventInterval;
        event["type"] = kTypeSound;
        if (running(m_fSoundPushIntervalTime)) {
            event["nopush"] = true;
            event["noemail"] = true;
        }
        // Has to follow the test above, which needs the time left from the earlier event.
        m_fSoundPushIntervalTime = pushInterval;
    }
    // The controller exists only after the first server frame; until then only the frame goes.
    raiseAlarm(camera, "soundEvent", &HubContral::soundEvent);
    sendEventFrame(event);
    std::printf("EVENT_SOUND\n");
}
