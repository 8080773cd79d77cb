#include "core/account/CameraData.h"

#include "core/account/AccountData.h"
#include "core/account/CameraRecord.h"
#include "core/account/GlobalLock.h"
#include "core/foundation/JsonRead.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"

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
    CameraRecord::read(camera, info);
    setCameraInfo(info);
}

namespace {
MYJson::Value parametersObject(const std::string& text) {
    MYJson::Value parameters = jsonFromString(text);
    return parameters.isObject() ? parameters : MYJson::Value(MYJson::objectValue);
}
}  // namespace

void CameraData::setCameraData(const std::string& text) {
    const MYJson::Value edit = jsonFromString(text);
    if (!edit.isObject()) return;
    strTag_Camera_Info info = getCameraInfo();
    auto textIf = [&](const char* key, std::string& field) {
        if (JsonRead::hasMember(edit, key)) field = JsonRead::readString(edit, key);
    };
    auto intIf = [&](const char* key, int32_t& field) {
        if (JsonRead::hasMember(edit, key)) field = JsonRead::readInt(edit, key);
    };
    textIf("name", info.strName);
    textIf("username", info.strUserName);
    textIf("password", info.strPassword);
    textIf("ip_address", info.strIpAddress);
    textIf("mac_address", info.strMacAddress);
    intIf("rtsp_port", info.iRtspPort);
    intIf("http_port", info.iHttpPort);
    // The settings come as a JSON text; any other kind leaves them as they are.
    const bool hasParameters = JsonRead::member(edit, "parameters").isString();
    const MYJson::Value parameters = jsonFromString(JsonRead::readString(edit, "parameters"));
    if (hasParameters) {
        info.strParameters = JsonRead::readString(edit, "parameters");
        info.bIsLive = CameraRecord::isLive(parameters);
    }
    GlobalLock lock;
    m_stCamera_Info = info;
    if (hasParameters) {
        m_bVideoSaveLocal = JsonRead::readInt(parameters, "video_save_local") != 0;
        m_bE2eeStorage = JsonRead::readInt(parameters, "e2ee_storage") != 0;
    }
}

void CameraData::setOverrideInfo(const std::string& text) { lockedWrite(m_strOverrideInfo, text); }

std::string CameraData::getOverrideInfo() { return lockedRead(m_strOverrideInfo); }

bool CameraData::getVideoSaveLocal() { return lockedRead(m_bVideoSaveLocal); }

bool CameraData::getE2eeStorage() { return lockedRead(m_bE2eeStorage); }

void CameraData::sendCameraEdit(const strTag_Camera_Info& info, bool withParameters) {
    MYJson::Value edit(MYJson::objectValue);
    edit["cameraId"] = info.iCameraId;
    if (withParameters) edit["parameters"] = info.strParameters;
    AccountData::cloudLink()->sendFrame(FRAME_CMD_CAMERA_EDIT, FRAME_CMD_REQ, jsonToString(edit), FRAME_ENCRYPT_AES,
                                          FRAME_DEST_SERVER, true);
}

void CameraData::saveCameraInfo() {
    const strTag_Camera_Info info = getCameraInfo();
    if (info.iCameraId == 0) return;
    sendCameraEdit(info, false);
}

void CameraData::saveCameraInfo(bool e2eeStorage, bool continuousRecording) {
    strTag_Camera_Info info = getCameraInfo();
    if (info.iCameraId == 0) return;
    MYJson::Value parameters = parametersObject(info.strParameters);
    parameters["e2ee_storage"] = e2eeStorage ? 1 : 0;
    if (e2eeStorage) parameters["recording_type"] = continuousRecording ? 1 : 0;
    info.strParameters = jsonToCompactText(parameters);
    {
        GlobalLock lock;
        m_stCamera_Info.strParameters = info.strParameters;
        m_bE2eeStorage = e2eeStorage;
    }
    sendCameraEdit(info, true);
}

void CameraData::saverecordingType() {
    strTag_Camera_Info info = getCameraInfo();
    if (info.iCameraId == 0) return;
    MYJson::Value parameters = parametersObject(info.strParameters);
    if (JsonRead::hasMember(parameters, "recording_type")) return;
    parameters["recording_type"] = 1;
    info.strParameters = jsonToCompactText(parameters);
    lockedWrite(m_stCamera_Info.strParameters, info.strParameters);
    sendCameraEdit(info, true);
}

void CameraData::saveBydefaultInfo() {
    const strTag_Camera_Info info = getCameraInfo();
    if (info.iCameraId == 0) return;
    sendCameraEdit(info, true);
}

std::vector<std::string> CameraData::getCameraVideoSizes() { return lockedRead(m_vecCameraVideoSizes); }

std::string CameraData::getCameraSize() {
    const std::vector<std::string> sizes = getCameraVideoSizes();
    return sizes.empty() ? std::string() : sizes.front();
}

void CameraData::setCameraSize(int32_t width, int32_t height) {
    std::vector<std::string> sizes = getCameraVideoSizes();
    if (width == 1920 && height == 1080) sizes.push_back(KZBUtils::itoa(width) + ":" + KZBUtils::itoa(height));
    for (const char* size : {"1280:720", "720:576", "368:288"}) sizes.emplace_back(size);
    lockedWrite(m_vecCameraVideoSizes, std::move(sizes));
}
