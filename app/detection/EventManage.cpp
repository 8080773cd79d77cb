#include "app/detection/EventManage.h"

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
