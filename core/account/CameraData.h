#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    // the hub camera), read as CameraRecord::read reads any camera; a text without one
    // changes nothing.
    void setCameraInfo(const std::string& text);

    // Applies a camera edit (JSON text) to the record: the members present among "name",
    // "username", "password", "ip_address", "mac_address", "rtsp_port", "http_port", and
    // "parameters" (a JSON text) with the flags it holds ("is_live", "video_save_local",
    // "e2ee_storage"). A text that does not parse changes nothing.
    void setCameraData(const std::string& text);
    // The settings waiting to be laid over the record; the empty text clears them.
    void setOverrideInfo(const std::string& text);
    std::string getOverrideInfo();
    // The record's "video_save_local" and "e2ee_storage" flags.
    bool getVideoSaveLocal();
    bool getE2eeStorage();

    // The record's pushes to the cloud service, camera edits (0x22 type 0, AES, to the
    // server) sent only while the record has an id; the send results are not looked at.
    // Sends {"cameraId": id}.
    void saveCameraInfo();
    // Sets "e2ee_storage" in the parameters (and, when true, "recording_type" 1 or 0 by
    // `continuousRecording`, what the owning session's bound plan says) and sends
    // {"cameraId", "parameters"}.
    void saveCameraInfo(bool e2eeStorage, bool continuousRecording);
    // When the parameters lack "recording_type", sets it to 1 and sends
    // {"cameraId", "parameters"}; otherwise nothing.
    void saverecordingType();
    // Sends the record's default settings: {"cameraId", "parameters"}, when it has an id.
    void saveBydefaultInfo();

    // The hub camera's video sizes ("1280:720", ...), the current one first; the start-up
    // fills them once, before sign-in.
    std::vector<std::string> getCameraVideoSizes();
    // The first of those sizes; "" while there is none.
    std::string getCameraSize();
    // Appends the sizes a camera of native size `width` x `height` offers: the native size
    // when it is 1920x1080, then 1280:720, 720:576 and 368:288. Appends to what is there.
    void setCameraSize(int32_t width, int32_t height);

private:
    // Sends the record's id and, when `withParameters`, its parameters text.
    void sendCameraEdit(const strTag_Camera_Info& info, bool withParameters);

    strTag_Camera_Info m_stCamera_Info;
    bool m_bVideoSaveLocal = false;
    bool m_bE2eeStorage = false;
    std::string m_strOverrideInfo;
    std::vector<std::string> m_vecCameraVideoSizes;
};
