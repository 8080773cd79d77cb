#pragma once

#include <cstdint>
#include <string>

// What recording into local storage asks of the account and the cloud link, which sit
// above this library: the start root installs the hub's own (LocalStorage::setRecordingPort).
// Its calls come from the stream clients' threads with the store's cache lock held, so an
// implementation must not call back into LocalStorage.
class LocalRecordingPort {
public:
    virtual ~LocalRecordingPort() = default;
    // True while one of the camera's recording schedules covers the time now.
    virtual bool inSchedule(uint32_t cameraId) = 0;
    // True while the cloud link is connected.
    virtual bool linkUp() = 0;
    // Hands the kept clip's notice (FRAME_CMD_STORAGE_CLIP_NOTICE, its JSON text) to the
    // cloud link for the server. Called only while linkUp said true.
    virtual void sendClipNotice(const std::string& payload) = 0;
};
