#include "core/account/CameraData.h"

#include "core/account/GlobalLock.h"
#include "core/foundation/JsonRead.h"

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

void CameraData::setCameraInfo(const std::string& text) {
    const MYJson::Value root = jsonFromString(text);
    const MYJson::Value& camera = JsonRead::member(root, "cameraInfo");
    if (!camera.isObject()) return;
    strTag_Camera_Info info = getCameraInfo();
    info.iCameraId = JsonRead::readUInt(camera, "id");
    info.strName = JsonRead::readString(camera, "name");
    info.strUserName = JsonRead::readString(camera, "username");
    info.strPassword = JsonRead::readString(camera, "password");
    info.strIpAddress = JsonRead::readString(camera, "ip_address");
    info.strMacAddress = JsonRead::readString(camera, "mac_address");
    info.iRtspPort = JsonRead::readInt(camera, "rtsp_port");
    info.iHttpPort = JsonRead::readInt(camera, "http_port");
    info.strParameters = JsonRead::readString(camera, "parameters");
    info.iAddrId = JsonRead::readInt(camera, "addr_id");
    info.iHubId = JsonRead::readInt(camera, "hub_id");
    info.bIsLive = JsonRead::hasMember(camera, "is_live")
                       ? JsonRead::readInt(camera, "is_live") != 0
                       : JsonRead::readInt(jsonFromString(info.strParameters), "is_live") != 0;
    setCameraInfo(info);
}
