#include "app/detection/EventManage.h"

#include "app/detection/AIService.h"

#include <cstdio>

#include "core/account/AccountData.h"
#include "core/account/CCLog.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/ScopedLock.h"
#include "core/hub/HubContral.h"

namespace {

void sendEventFrame(const MYJson::Value& body) {
    AccountData::cloudLink()->sendFrame(FRAME_CMD_EVENT_PRODUCE, FRAME_CMD_REQ, jsonToString(body), FRAME_ENCRYPT_AES,
                                        FRAME_DEST_SERVER, true);
}

constexpr size_t index(EventManage::EventKind kind) { return static_cast<size_t>(kind); }

}  // namespace

EventManage* EventManage::getInstance() {
    static EventManage* instance = new EventManage();
    return instance;
}

std::shared_ptr<DetectionEvents> EventManage::detectionEvents() {
    return std::shared_ptr<DetectionEvents>(std::shared_ptr<void>(), getInstance());
}

void EventManage::update(float elapsed) {
    ScopedLock lock(&m_lock);
    for (float& left : m_intervalLeft) left = left > elapsed ? left - elapsed : 0.0f;
}

float EventManage::getIntervalLeft(EventKind kind) {
    ScopedLock lock(&m_lock);
    return m_intervalLeft[index(kind)];
}

void EventManage::setIntervalLeft(EventKind kind, float seconds) {
    ScopedLock lock(&m_lock);
    m_intervalLeft[index(kind)] = seconds;
}

void EventManage::sendMotionPush(const std::string& snapshotUrl, const std::string& tag, float score) {
    // Read before the lock: the account takes its own.
    const float interval = AccountData::getInstance()->getAiMotionCheckIntervalTime();
    {
        ScopedLock lock(&m_lock);
        float& left = m_intervalLeft[index(EventKind::MotionPush)];
        if (left > 0) return;
        left = interval;
    }
    const int percent = static_cast<int>(score * 100);
    MYJson::Value body(MYJson::objectValue);
    body["type"] = 1;
    if (!tag.empty()) {
        body["MotionTag"] = tag;
        body["Score"] = percent;
    }
    if (!snapshotUrl.empty()) body["SnapshotUrl"] = snapshotUrl;
    sendEventFrame(body);
    CCLOG("sendMotionPush motion sendPush true MotionTag : %s score %i, SnapshotUrl: %s", tag.c_str(), percent,
          snapshotUrl.c_str());
}

void EventManage::sendPeoplePush(const std::string& snapshotUrl, const std::string& personUid,
                                 const std::string& name) {
    const float interval = AccountData::getInstance()->getPeopleEventIntervalTime();
    bool held = false;
    {
        ScopedLock lock(&m_lock);
        float& left = m_intervalLeft[index(EventKind::PeoplePush)];
        held = left > 0;
        if (!held) left = interval;
    }
    MYJson::Value body(MYJson::objectValue);
    body["type"] = 5;
    body["name"] = name;
    body["person_uid"] = personUid;
    if (held) {
        body["nopush"] = true;
        body["noemail"] = true;
    } else if (!snapshotUrl.empty()) {
        body["SnapshotUrl"] = snapshotUrl;
    }
    sendEventFrame(body);
}

void EventManage::pauseAiCheck() {
    const float interval = AccountData::getInstance()->getAiMotionCheckIntervalTime();
    CCLOG("pauseAiCheck");
    ScopedLock lock(&m_lock);
    m_intervalLeft[index(EventKind::MotionPush)] = interval;
}

void EventManage::cleanCheckIntervalTime() {
    ScopedLock lock(&m_lock);
    m_intervalLeft.fill(0.0f);
}

void EventManage::resetTimers() {
    AIService::getInstance()->resetTimers();
    cleanCheckIntervalTime();
}

bool EventManage::getSoundStatus() {
    ScopedLock lock(&m_lock);
    return m_bSoundStatus;
}

void EventManage::setSoundDetect(bool on) {
    ScopedLock lock(&m_lock);
    m_bSoundDetect = on;
}

bool EventManage::getSoundDetect() {
    ScopedLock lock(&m_lock);
    return m_bSoundDetect;
}

void EventManage::setMotionDetect(bool on) {
    ScopedLock lock(&m_lock);
    m_bMotionDetect = on;
}

bool EventManage::getMotionDetect() {
    ScopedLock lock(&m_lock);
    return m_bMotionDetect;
}

void EventManage::updateSoundStatus(bool sound, bool /*unused*/) {
    // The account is read before the lock: its own lock is never taken under this one.
    AccountData* account = AccountData::getInstance();
    const strTag_Camera_Info camera = account->getCameraInfo();
    const float eventInterval = account->getSoundEventIntervalTime();
    const float pushInterval = account->getSoundPushIntervalTime();
    MYJson::Value event(MYJson::objectValue);
    {
        ScopedLock lock(&m_lock);
        if (sound && m_intervalLeft[index(EventKind::Sound)] > 0) return;
        if (!m_bSoundDetect) {
            m_bSoundStatus = false;
            return;
        }
        if (!camera.bIsLive) return;
        if (!camera.bIsSoundDetect) {
            m_bSoundStatus = false;
            return;
        }
        if (sound == m_bSoundStatus) return;
        m_bSoundStatus = sound;
        if (!sound) return;
        m_intervalLeft[index(EventKind::Sound)] = eventInterval;
        event["type"] = 2;
        float& push = m_intervalLeft[index(EventKind::SoundPush)];
        if (push > 0) {
            event["nopush"] = true;
            event["noemail"] = true;
        }
        push = pushInterval;
    }
    // The controller exists only after the first server frame; until then only the frame goes.
    if (HubContral* hub = account->getHubContral()) {
        hub->pushCameraAlarm(camera.iCameraId);
        hub->soundEvent();
    }
    AccountData::cloudLink()->sendFrame(FRAME_CMD_EVENT_PRODUCE, FRAME_CMD_REQ, jsonToString(event), FRAME_ENCRYPT_AES,
                                        FRAME_DEST_SERVER, true);
    std::printf("EVENT_SOUND\n");
}
