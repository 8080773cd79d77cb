#include "core/account/AccountData.h"

#include "core/foundation/Globals.h"
#include "core/foundation/Scheduler.h"

namespace {
AccountData* g_account = nullptr;

// Copies or stores one property under cc_global_mutex.
template <typename T>
T lockedRead(const T& member) {
    pthread_mutex_lock(&cc_global_mutex);
    T copy = member;
    pthread_mutex_unlock(&cc_global_mutex);
    return copy;
}

template <typename T>
void lockedWrite(T& member, const T& value) {
    pthread_mutex_lock(&cc_global_mutex);
    member = value;
    pthread_mutex_unlock(&cc_global_mutex);
}
}  // namespace

AccountData* AccountData::getInstance() {
    if (!g_account) {
        g_account = new AccountData();
        g_account->init();
    }
    return g_account;
}

void AccountData::init() {
    Scheduler* scheduler = Scheduler::getInstance();
    scheduler->schedule(&AccountData::updateV, this, 0.1f, Scheduler::kRepeatForever, 0.0f, false,
                        "updateData");
    scheduler->schedule(&AccountData::updateTime1, this, 0.5f, Scheduler::kRepeatForever, 0.0f,
                        false, "updateTime1");
}

strTag_Camera_Info AccountData::getCameraInfo() { return lockedRead(m_stCameraInfo); }

void AccountData::setCameraInfo(const strTag_Camera_Info& info) { lockedWrite(m_stCameraInfo, info); }

bool AccountData::getSound16k() { return lockedRead(m_bSound16k); }

void AccountData::setSound16k(bool value) { lockedWrite(m_bSound16k, value); }

uint32_t AccountData::getAddrId() { return lockedRead(m_uAddrId); }

void AccountData::setAddrId(uint32_t value) { lockedWrite(m_uAddrId, value); }

void AccountData::updateV(float /*elapsed*/) {}

void AccountData::updateTime1(float /*elapsed*/) {}
