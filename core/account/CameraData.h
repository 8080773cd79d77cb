#pragma once

#include <string>

#include "core/account/CameraInfo.h"

// The hub's own camera, as the hub presents it to the cloud service. One object, owned by
// the account session (AccountData::getCameraData) for the life of the process.
// The record is copied in and out under cc_global_mutex, so any thread may take a copy.
class CameraData {
public:
    CameraData() = default;
    virtual ~CameraData() = default;
    CameraData(const CameraData&) = delete;
    CameraData& operator=(const CameraData&) = delete;

    // Clears the record's id, password and its live, RTSP and HLS flags. Called once, right
    // after construction, before other threads can reach the object. Returns true.
    virtual bool init();

    // A copy of the hub camera record; iCameraId is 0 until the cloud gives one.
    strTag_Camera_Info getCameraInfo();
    // Replaces the whole record.
    void setCameraInfo(const strTag_Camera_Info& info);
    // Loads the record from the "cameraInfo" object of a JSON text (the cloud's record of
    // the hub camera); a text without one changes nothing. The live flag comes from
    // "is_live", or from the "parameters" text when the record lacks it.
    void setCameraInfo(const std::string& text);

private:
    strTag_Camera_Info m_stCamera_Info;
};
