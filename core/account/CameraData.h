#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/account/CameraInfo.h"
#include "core/foundation/JsonText.h"

class AccountData;

// The hub's own camera, as the hub presents it to the cloud service: its record, its
// description as the cloud knows it (the cloud's "cameraInfo" object as compact JSON text,
// its "parameters" member the camera's settings as compact JSON text), the cloud's
// detection switches, its video sizes and a few derived flags. One object, owned by the
// account session (AccountData::getCameraData) for the life of the process.
//
// Threads: loads, edits and pushes run on the core thread (a second writer waits for the
// first to finish). Every member is stored and copied under cc_global_mutex, one copy or
// one store at a time, so any thread may read; nothing is sent while the mutex is held.
// Pushes go through the owning session's sign-in port (its cloud link); their results are
// not looked at: a push the link refuses is lost.
class CameraData {
public:
    // Where the video standard lives on the camera board.
    static constexpr char kDefaultVideoStandardFile[] = "/mnt/mtd/service/DevManager/standard";

    // `account`: the session whose properties (firmware, serial number, peer id, device
    // model, bound plan) and sign-in port (link, HLS server) the camera uses; borrowed, it
    // outlives the camera. Null stands for the process's session, looked up at each use.
    explicit CameraData(AccountData* account = nullptr);
    virtual ~CameraData() = default;
    CameraData(const CameraData&) = delete;
    CameraData& operator=(const CameraData&) = delete;

    // Clears the record's id, password and its live, RTSP and HLS flags. Called once, right
    // after construction, before other threads can reach the object. Returns true.
    virtual bool init();
    // The settings laid over the cloud's description at each load (JSON object text); the
    // session sets the empty text once the cloud has taken an edit.
    virtual std::string getOverrideInfo();
    virtual void setOverrideInfo(const std::string& text);
    // The hub camera's storage plan is the Google Drive plan (the storage-plan writers set it).
    virtual bool getIsGoogleDrive();
    virtual void setIsGoogleDrive(bool value);
    // The cloud's detection switches, from the settings "ai_motionDetect",
    // "ai_staticDetect", "ai_motion_Person", "ai_motion_Vehicle", "ai_motion_Animal" and
    // "ai_faceRecognition"; true, false, true, true, true, true until a load sets them.
    virtual bool getAiMotionDetect();
    virtual void setAiMotionDetect(bool value);
    virtual bool getAiStaticDetect();
    virtual void setAiStaticDetect(bool value);
    virtual bool getAiMotionPerson();
    virtual void setAiMotionPerson(bool value);
    virtual bool getAiMotionVehicle();
    virtual void setAiMotionVehicle(bool value);
    virtual bool getAiMotionAnimal();
    virtual void setAiMotionAnimal(bool value);
    virtual bool getAiFaceRecognition();
    virtual void setAiFaceRecognition(bool value);

    // ---- The record ----

    // A copy of the hub camera record; iCameraId is 0 until the cloud gives one.
    strTag_Camera_Info getCameraInfo();
    // The record's iCameraId alone, without the global lock (a mirror kept by every store).
    uint32_t getCameraInfoId() const { return m_cameraIdMirror.load(std::memory_order_acquire); }
    // Replaces the whole record; nothing else.
    void setCameraInfo(const strTag_Camera_Info& info);
    // Loads the camera from a cloud reply (a JSON text whose "cameraInfo" is an object):
    // fills the record, writes the hub's own settings and defaults into the description,
    // stores it and ends with saveCameraInfo(the video sizes). A text that is not JSON, or
    // whose "cameraInfo" is missing or not an object, changes nothing and sends nothing.
    void setCameraInfo(const std::string& text);
    // A copy of the stored description; "" before the first load, edit or storing push.
    std::string getCameraData();
    // The first video size, or "" while there is none.
    std::string getCameraSize();
    // The record's settings' "alarm_mode" (0 when absent or unreadable).
    int32_t getAlertType();
    // The settings' "video_save_local" is not 0, and their "e2ee_storage" flag.
    bool getVideoSaveLocal();
    bool getE2eeStorage();
    // The video standard of the last load or edit: 1 PAL, 2 NTSC (0 before any).
    uint8_t getNtscPal();
    // The RTSP port each load advertises for the camera (554); 0 leaves the cloud's.
    int32_t getRtspPort();

    // The hub camera's video sizes ("1280:720", ...), the current one first; the start-up
    // fills them once, before sign-in.
    std::vector<std::string> getCameraVideoSizes();
    // Appends the sizes a camera of native size `width` x `height` offers: the native size
    // when it is 1920x1080, then 1280:720, 720:576 and 368:288. Appends to what is there.
    void setCameraSize(int32_t width, int32_t height);

    // The file holding the board's video standard ("PAL" or "NTSC"), read by loads and
    // written by edits; kDefaultVideoStandardFile unless set. Set before the core starts.
    void setVideoStandardFile(const std::string& path);
    std::string getVideoStandardFile();

    // ---- The cloud's edits and the pushes ----
    // Every push sends the description with "cameraId" (the record's id) as a camera edit
    // (0x22 type 0, AES, to the server).

    // Applies a camera edit the cloud sent (its payload, which becomes the description):
    // the record (id from "id", else "cameraId"), the detection switches, the flags and the
    // video standard (also written to the video-standard file; a missing folder writes
    // nothing). Sends nothing. A payload that is not a JSON object changes nothing; a
    // "parameters" that is not a text keeps the record's settings.
    void setCameraData(const std::string& text);
    // Writes the video sizes into the description (and, where absent, the first size and
    // the frame rate with their partners), stores it and pushes it; the end of every load.
    // Sent whatever the record's id.
    void saveCameraInfo(const std::vector<std::string>& sizes);
    // Pushes the stored description as it is; nothing while the id is 0 or the stored
    // description is not JSON.
    void saveCameraInfo();
    // Sets the settings' "e2ee_storage" and, when turning it on, "recording_type" (1 when
    // the session's bound plan calls for continuous recording, else 0); stores and pushes.
    // Nothing while the id is 0.
    void saveCameraInfo(bool e2eeStorage);
    // Turns end-to-end encrypted storage on as saveCameraInfo(true) does, unless the flag
    // is already on; the test and the switch hold the writer lock, so of several threads
    // (and the core thread's writers) only one switches. Returns whether it switched.
    bool switchToE2eeStorage();
    // Writes the session's peer id into the settings, stores and pushes; the number is not
    // used. Nothing while the id is 0.
    void saveCameraInfo(unsigned unused);
    // Sets the settings' "recording_type" 1, stores and pushes; nothing while the id is 0
    // or when the settings already hold a "recording_type".
    void saverecordingType();
    // Sets the settings' "notification" and "alarm_mode" to 1, stores and pushes, also
    // while the id is 0 (then "cameraId" 0).
    void saveBydefaultInfo();
    // Switches the camera on or off in the record and pushes "is_live" 1 or 0 without
    // storing it, twice: 0x22 to the server, then 0x27 to the live-state address.
    // Nothing while the id is 0.
    void editCameraOnOff(bool on);
    // Keeps `port` for the next loads and pushes the description with that "rtsp_port"
    // (stored only by the next load). Sent whatever the id.
    void setRtspPort(int32_t port);

private:
    // The stored description and its settings object (texts that do not parse count as
    // empty objects).
    struct Description {
        MYJson::Value camera{MYJson::objectValue};
        MYJson::Value parameters{MYJson::objectValue};
    };
    Description storedDescription();
    // Puts the settings text into the description, stores it (with the record's settings
    // too when `recordParameters`), and pushes the description with "cameraId".
    void storeAndPush(Description& description, uint32_t cameraId, bool recordParameters);
    // Stores what a load or an edit read, in one hold of cc_global_mutex; `ai` in the
    // order of the detection switches' members.
    void store(const strTag_Camera_Info& record, const std::array<bool, 6>& ai, bool videoSaveLocal,
               bool e2eeStorage, uint8_t ntscPal, const std::string& description);
    AccountData& account();
    void pushFrame(uint8_t cmd, const std::string& payload, uint32_t dest);

    AccountData* m_pAccount;
    // Held for a whole load, edit or push, so two writers cannot interleave. Taken before
    // cc_global_mutex, never under it.
    std::recursive_mutex m_mutexWrite;

    // Under cc_global_mutex from here on.
    std::string m_strOverrideInfo;
    bool m_bIsGoogleDrive = false;
    bool m_bAiMotionDetect = true;
    bool m_bAiStaticDetect = false;
    bool m_bAiMotionPerson = true;
    bool m_bAiMotionVehicle = true;
    bool m_bAiMotionAnimal = true;
    bool m_bAiFaceRecognition = true;
    std::vector<std::string> m_vecCameraVideoSizes;
    strTag_Camera_Info m_stCamera_Info;
    std::atomic<uint32_t> m_cameraIdMirror{0};  // m_stCamera_Info.iCameraId, set with it
    std::string m_strCameraData;
    uint8_t m_iNtscPal = 0;
    bool m_bVideoSaveLocal = false;
    bool m_bE2eeStorage = false;
    int32_t m_iRtspPort = 554;
    std::string m_strVideoStandardFile = kDefaultVideoStandardFile;
};
