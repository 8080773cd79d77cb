#include "core/account/CameraData.h"

#include "core/account/GlobalLock.h"

bool CameraData::init() {
    GlobalLock lock;
    m_stCamera_Info.iCameraId = 0;
    m_stCamera_Info.strPassword.clear();
    m_stCamera_Info.bIsLive = false;
    m_stCamera_Info.bIsRtsp = false;
    m_stCamera_Info.bIsHls = false;
    return true;
}

strTag_Camera_Info CameraData::getCameraInfo() {
    GlobalLock lock;
    return m_stCamera_Info;
}

void CameraData::setCameraInfo(const strTag_Camera_Info& info) {
    GlobalLock lock;
    m_stCamera_Info = info;
}
