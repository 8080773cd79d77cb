#include "app/detection/EventManage.h"

#include <cstdio>

#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/ScopedLock.h"

EventManage* EventManage::getInstance() {
    static EventManage* instance = new EventManage();
    return instance;
}

void EventManage::update(float elapsed) {
    ScopedLock lock(&m_lock);
    for (float& left : m_intervalLeft) left = left > elapsed ? left - elapsed : 0.0f;
}

float EventManage::getIntervalLeft(EventKind kind) {
    ScopedLock lock(&m_lock);
    return m_intervalLeft[static_cast<size_t>(kind)];
}

void EventManage::setIntervalLeft(EventKind kind, float seconds) {
    ScopedLock lock(&m_lock);
    m_intervalLeft[static_cast<size_t>(kind)] = seconds;
}

bool EventManage::getSoundStatus() {
    ScopedLock lock(&m_lock);
    return m_bSoundStatus;
}

void EventManage::setSoundDetect(bool on) {
    ScopedLock lock(&m_lock);
    m_bSoundDetect = on;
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
        if (sound && m_intervalLeft[static_cast<size_t>(EventKind::Sound)] > 0) return;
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
        m_intervalLeft[static_cast<size_t>(EventKind::Sound)] = eventInterval;
        event["type"] = 2;
        float& push = m_intervalLeft[static_cast<size_t>(EventKind::SoundPush)];
        if (push > 0) {
            event["nopush"] = true;
            event["noemail"] = true;
        }
        push = pushInterval;
    }
    AccountData::cloudLink()->sendFrame(FRAME_CMD_EVENT_PRODUCE, FRAME_CMD_REQ, jsonToString(event), FRAME_ENCRYPT_AES,
                                        FRAME_DEST_SERVER, true);
    std::printf("EVENT_SOUND\n");
}
