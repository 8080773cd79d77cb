#pragma once

#include <cstdint>

#include "core/account/CameraInfo.h"

// The account session singleton: the hub's account properties, the sign-in with
// the cloud service and the dispatch of received frames. Created on first use and
// never destroyed. Every property accessor holds cc_global_mutex for one copy.
class AccountData {
public:
    // Creates the singleton on the first call (construction, then init) without a lock:
    // the core thread creates it before other threads need it.
    static AccountData* getInstance();

    // Restores the stored session and files the session's two timers.
    void init();

    // A copy of the hub's own camera record; iCameraId is 0 until the cloud gives one.
    strTag_Camera_Info getCameraInfo();
    void setCameraInfo(const strTag_Camera_Info& info);

    virtual bool getSound16k();
    virtual void setSound16k(bool value);
    // The address id the cloud service gave the hub; 0 until assigned.
    virtual uint32_t getAddrId();
    virtual void setAddrId(uint32_t value);

    // The session's scheduler ticks: every 0.1 s and every 0.5 s.
    static void updateV(float elapsed);
    static void updateTime1(float elapsed);

protected:
    AccountData() = default;
    virtual ~AccountData() = default;

private:
    strTag_Camera_Info m_stCameraInfo;
    bool m_bSound16k = false;
    uint32_t m_uAddrId = 0;
};
