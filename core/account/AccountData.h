#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "core/account/AccountLists.h"
#include "core/account/BindedPlan.h"
#include "core/account/CameraInfo.h"
#include "core/account/GlobalLock.h"
#include "core/account/PlanInfo.h"
#include "core/account/SignInMachine.h"
#include "core/account/ZWaveReportQueue.h"
#include "core/cloudlink/NetworkRecData.h"
#include "core/foundation/LinuxLock.h"

class AccountLinkSession;
class CameraData;
class HubContral;
class HubData;
class LinkSession;
class SignInPort;
class LinuxNetMgr;
class ZWaveController;
struct EventInfo;

// The account's properties, one row each, in the order of their accessors: type, name,
// member, initial value. Every row gives the virtual pair get<Name>() / set<Name>(value),
// each holding cc_global_mutex for one copy or one store; text and record getters return
// copies, text setters copy every byte (raw keys may hold zero bytes), and a number too
// wide for a uint16_t or uint8_t property keeps its low 16 or 8 bits.
//
// The camera parameters the sign-in reply sets (AiMotionCheckIntervalTime, AiCheckTime,
// AiCheckTimeout and MaxFaceInterval to FaceMiniMotion) start at the value the reply
// gives a missing key, so the hub runs on sane parameters before its first sign-in.
#define VELQON_ACCOUNT_PROPERTIES(P)                                                        \
    P(int32_t, AccountId, m_iAccountId, 0)        /* 0 or less: no linked account */        \
    P(std::string, AuthKey, m_strAuthKey, {})     /* peers' tokens are checked against it */ \
    P(std::string, AccountName, m_strAccountName, {})                                      \
    P(std::string, AccountSpare1, m_strAccountSpare1, {})                                  \
    P(std::string, AccountSpare2, m_strAccountSpare2, {})                                  \
    P(int32_t, UserId, m_iUserId, -1)                                                      \
    P(std::string, AccountSpare3, m_strAccountSpare3, {})                                  \
    P(std::string, Timezone, m_strTimezone, {})                                            \
    P(std::string, DateCreated, m_strDateCreated, {})                                      \
    P(std::string, DateUpdated, m_strDateUpdated, {})                                      \
    P(std::string, Token, m_strToken, {})         /* session token; relogin while set */     \
    P(std::string, CameraKey, m_strCameraKey, {}) /* 16 raw bytes: video and recordings */   \
    P(uint32_t, AddrId, m_uAddrId, 0)             /* 0 until registered */                   \
    P(int32_t, SpareInt1, m_iSpareInt1, 0)                                                 \
    P(bool, IsAlarm, m_bIsAlarm, false)                                                    \
    P(std::string, FtpPassword, m_strFtpPassword, {})                                      \
    P(bool, IsLogin, m_bIsLogin, false)           /* linked to an account */                 \
    P(int32_t, LoginStep, m_iLoginStep, -1)       /* sign-in step; 12 is signed in */        \
    P(std::string, SpareText1, m_strSpareText1, {})                                        \
    P(std::string, AESKey, m_strAESKey, defaultSessionKey()) /* 16 raw bytes */              \
    P(std::string, ServerRSAKey, m_strServerRSAKey, {}) /* PEM public key */                 \
    P(std::string, Uuid, m_strUuid, {})                                                    \
    P(bool, IsSendUDP, m_bIsSendUDP, true)                                                 \
    P(std::string, Email, m_strEmail, {})                                                  \
    P(std::string, Password, m_strPassword, {})                                            \
    P(std::string, UDPRemoteIp, m_strUDPRemoteIp, {})                                      \
    P(std::string, CameraPassword, m_strCameraPassword, {})                                \
    P(std::string, WifiSSID, m_strWifiSSID, {})                                            \
    P(std::string, WifiPassword, m_strWifiPassword, {})                                    \
    P(std::string, UDPWifiSSID, m_strUDPWifiSSID, {})                                      \
    P(std::string, UDPWifiPassword, m_strUDPWifiPassword, {})                              \
    P(bool, SpareFlag1, m_bSpareFlag1, false)                                              \
    P(std::string, SocketId, m_strSocketId, {})                                            \
    P(uint16_t, MainStreamWidth, m_uMainStreamWidth, 0)                                    \
    P(uint16_t, MainStreamHeight, m_uMainStreamHeight, 0)                                  \
    P(uint16_t, VideoWidth, m_uVideoWidth, 0)                                              \
    P(uint16_t, VideoHeight, m_uVideoHeight, 0)                                            \
    P(std::string, RegisterServerIp, m_strRegisterServerIp, {})                            \
    P(std::string, SerialNumber, m_strSerialNumber, {})                                    \
    P(std::string, DeviceModel, m_strDeviceModel, {}) /* serial number before its "-" */    \
    P(std::string, FirmwareVersion, m_strFirmwareVersion, {})                              \
    P(std::string, SpareText2, m_strSpareText2, {})                                        \
    P(bool, IsEnabled, m_bIsEnabled, true)                                                 \
    P(uint32_t, DeviceId, m_uDeviceId, 0)                                                  \
    P(std::string, DeviceToken, m_strDeviceToken, {})                                      \
    P(std::string, DeviceInfo, m_strDeviceInfo, {})                                        \
    P(bool, FirstRun, m_bFirstRun, true)                                                   \
    P(bool, Sound16k, m_bSound16k, false)                                                  \
    P(bool, PCMPlayFlag, m_bPCMPlayFlag, false)                                            \
    P(strTag_Binded_Plan, BindedPlan, m_stBindedPlan, {})                                  \
    P(uint32_t, FirstFileStartTime, m_uFirstFileStartTime, 0) /* Unix seconds */            \
    P(std::string, HardwareId, m_strHardwareId, {})                                        \
    P(uint8_t, CurUploadType, m_uCurUploadType, 0)                                         \
    P(uint16_t, MotionEventIntervalTime, m_uMotionEventIntervalTime, 120)                  \
    P(uint16_t, PeopleEventIntervalTime, m_uPeopleEventIntervalTime, 120)                  \
    P(uint16_t, SoundEventIntervalTime, m_uSoundEventIntervalTime, 120)                    \
    P(uint16_t, MotionCheckIntervalTime, m_uMotionCheckIntervalTime, 5)                    \
    P(uint16_t, AiMotionCheckIntervalTime, m_uAiMotionCheckIntervalTime, 600)              \
    P(uint16_t, AiCheckTime, m_uAiCheckTime, 3)                                            \
    P(uint16_t, AiCheckTimeout, m_uAiCheckTimeout, 3)                                      \
    P(uint16_t, AiCheckTimeC, m_uAiCheckTimeC, 60)                                         \
    P(uint16_t, AiCheckNumsC, m_uAiCheckNumsC, 30)                                         \
    P(uint16_t, MotionCheckNums, m_uMotionCheckNums, 0)                                    \
    P(uint16_t, MotionPushIntervalTime, m_uMotionPushIntervalTime, 600)                    \
    P(uint16_t, SoundPushIntervalTime, m_uSoundPushIntervalTime, 600)                      \
    P(uint16_t, MaxFaceInterval, m_uMaxFaceInterval, 600)                                  \
    P(uint16_t, MinMotionSpan, m_uMinMotionSpan, 2000)                                     \
    P(uint16_t, MaxMotionTime, m_uMaxMotionTime, 2000)                                     \
    P(uint16_t, MotionContinue, m_uMotionContinue, 500)                                    \
    P(uint16_t, MinMotionBlocks, m_uMinMotionBlocks, 2)                                    \
    P(uint16_t, MinMotionSize, m_uMinMotionSize, 2)                                        \
    P(uint16_t, MinMove, m_uMinMove, 3)                                                    \
    P(uint16_t, MinRegion, m_uMinRegion, 3)                                                \
    P(uint16_t, MinLightSize, m_uMinLightSize, 40)                                         \
    P(uint16_t, ResetTime, m_uResetTime, 2000)                                             \
    P(uint16_t, MaxMove, m_uMaxMove, 20)                                                   \
    P(uint16_t, MinWidth, m_uMinWidth, 1)                                                  \
    P(uint16_t, MinHeight, m_uMinHeight, 1)                                                \
    P(uint16_t, ContoursMax, m_uContoursMax, 10)                                           \
    P(uint16_t, QThreshold, m_uQThreshold, 1)                                              \
    P(uint16_t, FaceMiniMotion, m_uFaceMiniMotion, 5000)                                   \
    P(std::string, LambdaAccessKeyId, m_strLambdaAccessKeyId, {})                          \
    P(std::string, LambdaSecretAccessKey, m_strLambdaSecretAccessKey, {})                  \
    P(std::string, DetectObjectRegion, m_strDetectObjectRegion, {})                        \
    P(std::string, DetectObjectFunctionName, m_strDetectObjectFunctionName, {})            \
    P(std::string, LambdaAuthCode, m_strLambdaAuthCode, {})                                \
    P(std::string, DetectObjectQualifier, m_strDetectObjectQualifier, {})                  \
    P(std::string, DetectObjectHost, m_strDetectObjectHost, {})                            \
    P(std::string, DetectObjectUri, m_strDetectObjectUri, {})                              \
    P(std::string, DetectObjectProtocol, m_strDetectObjectProtocol, {})                    \
    P(std::string, FaceRecognitionRegion, m_strFaceRecognitionRegion, {})                  \
    P(std::string, FaceRecognitionFunctionName, m_strFaceRecognitionFunctionName, {})      \
    P(std::string, FaceRecognitionQualifier, m_strFaceRecognitionQualifier, {})            \
    P(std::string, FaceRecognitionHost, m_strFaceRecognitionHost, {})                      \
    P(std::string, FaceRecognitionUri, m_strFaceRecognitionUri, {})                        \
    P(std::string, FaceRecognitionProtocol, m_strFaceRecognitionProtocol, {})              \
    P(std::string, ServerKey, m_strServerKey, {}) /* raw storage key; kept by reset */      \
    P(std::string, IceServers, m_strIceServers, "[]") /* JSON array text */

// The account session singleton: the hub's account properties, their restore at start
// and the account reset, the hub's camera and hub records, and the snapshot buffers the
// camera layer shares. Created on first use and never destroyed.
class AccountData {
public:
    // The setter's parameter: numbers and flags by value, texts and records by reference.
    template <typename T>
    using PropertyArg = std::conditional_t<std::is_scalar_v<T>, T, const T&>;

    // Creates the singleton on the first call (construction, then init); threads racing
    // on the first call all wait for that one creation. init must not call back here.
    static AccountData* getInstance();

    // Restores the stored session (loadData) and files the session's two timers,
    // "updateData" every 0.1 s and "updateTime1" every 0.5 s. Returns true.
    bool init();

    // The property accessors of the table above, in its order.
#define VELQON_DECLARE_PROPERTY(Type, Name, member, initial) \
    virtual Type get##Name();                                \
    virtual void set##Name(PropertyArg<Type> value);
    VELQON_ACCOUNT_PROPERTIES(VELQON_DECLARE_PROPERTY)
#undef VELQON_DECLARE_PROPERTY

    // Brings `key` to the camera key, under cc_global_mutex: written only where it differs,
    // into the string's own capacity, so a stream that refreshes its kept key at every
    // sealing pays no allocation while the key stays. True when it changed. Any thread.
    bool refreshCameraKey(std::string& key);

    // The built-in session key, AESKey's value until sign-in replaces it: the build
    // setting VELQON_DEFAULT_SESSION_KEY, 16 characters.
    static std::string defaultSessionKey();
    // The hub camera's password while its record has none: the build setting
    // VELQON_DEFAULT_CAMERA_PASSWORD.
    static std::string defaultCameraPassword();

    // ---- The hub's camera and hub records ----

    // The hub camera record object, created and initialised on the first call (once,
    // also when threads race on it); owned by the session. Never null.
    CameraData* getCameraData();
    // The hub record object, created and initialised like getCameraData.
    HubData* getHubData();
    // A copy of the hub camera record; iCameraId is 0 until the cloud gives one.
    strTag_Camera_Info getCameraInfo();
    // Replaces the whole hub camera record (tools and tests; the cloud's load comes with
    // the account data model).
    void setCameraInfo(const strTag_Camera_Info& info);
    // Hands the JSON text {"hubInfo": {...}} to the hub record.
    void setHubInfo(const std::string& text);
    // The hub record's JSON text; empty before any setHubInfo.
    std::string getHubInfo();
    // The hub camera record's password, or defaultCameraPassword() while it has none.
    // Never empty.
    std::string getCameraInfoPassword();

    // The storage thread's flag, under a lock of its own (not cc_global_mutex).
    void setIsInitStorage(bool value);
    bool getIsInitStorage();

    // ---- Persistence and reset ----

    // Restores the properties from the core's globals and the settings store, and a stored
    // session when its mode, user id, token, app-server address and port are all set
    // (then SERVERIP and SERVERPORT point at that app server, LoginStep is 10). Writes
    // "RegisterserverPort" 18004 and saves when it is 0 or missing. Runs once, from init,
    // before other threads use the session.
    void loadData();
    // Writes AddrId to "SRC" and ServerRSAKey to "ServerRSAKey", and saves the store.
    void saveSRCData();
    // Forgets the linked account: clears the account's properties and sign-in members,
    // empties the settings store but "box_network" and "uuid" and saves it, resets and
    // disconnects the cloud link (through the hook below), and removes the regular files
    // directly in the recording store's "storage/" folder (sub-folders stay; a file that
    // cannot be removed is left). Reports nothing; always completes.
    void resetAccountData();
    // The last account's recording plan kept in the settings store ("RecordingPlan"): the
    // camera list as its reply gave it with the hub id, the schedule and storage-plan
    // replies, the recording type and both keys. Each reply replaces its part; a reset
    // clears it with the store. Restored by loadData with a stored session, so a hub
    // started while the cloud is unreachable records as before.
    void keepRecordingKeys();
    bool recordingPlanRestored() const { return m_bRecordingPlanRestored.load(); }
    // What the account reset asks of the cloud link: empty its host, port 0, disconnect.
    // The cloud link installs it; without one the reset leaves the link alone. Install
    // before other threads run.
    static void setCloudLinkResetHook(std::function<void()> hook);
    // How many times resetAccountData ran in this process. Any thread.
    static uint64_t resetCount();
    // Removes the folder "cache" (with everything in it) and the file "userdefault.cfg" in
    // the writable folder, without a shell. Missing ones are no failure.
    static void removeCacheAndSettings();

    // The account mode, m_iCurMode; 0 until the sign-in reply sets one, 0 after a reset.
    int32_t getCurMode();
    // The remember-me flag in the settings store; false when missing. The setter saves.
    bool getIsRememberMe();
    void setIsRememberMe(bool value);
    // A user's auth code, stored under "<AccountId>-<number>"; the setter saves.
    void saveUserAuthCode(int32_t number, const std::string& code);
    std::string getUserAuthCode(int32_t number);
    // Whether the text is {"status": "success", "result": {...}}; stores nothing.
    bool parseAccountInfo(const std::string& text);
    // Does nothing.
    void getUserAuthority();
    // The error report object for the web API: {"addr_id": the address id, "error_type":
    // errorType, "info": {"camera_id": the hub camera's id, "SerialNumber": the serial
    // number, and the members of `extraInfo`}}.
    MYJson::Value errorReport(const std::string& errorType,
                              const MYJson::Value& extraInfo = MYJson::Value(MYJson::objectValue));
    // The registration server's public key (PEM), from the registration reply (0x02) and
    // kept apart from ServerRSAKey, the app server's (0x03): frames to the registration
    // server are sealed with it. Stored as "RegisterServerRSAKey"; a store without it
    // falls back to "ServerRSAKey". Any thread.
    std::string getRegisterServerRSAKey();
    void setRegisterServerRSAKey(const std::string& pem);
    // The address id as 4 bytes, least significant first (not a hardware address).
    std::string getMacAddr();
    // The camera platform's sound folder; the 16 kHz one when Sound16k is set.
    std::string getSoundPath();
    // Set at start for the device models "V83" and "Z46": no Z-Wave and no chime.
    bool getSkipZwaveAndChime() const { return m_bSkipZwaveAndChime; }
    // Set at start for the ring device models "R04" and "R01"; false for the hub's own.
    bool getIsRingModel() const { return m_bIsRingModel; }
    // What a device model (the serial number before its "-") is: a doorbell ("R01", "R04";
    // getIsRingModel keeps this from the start) or the WPS-button model ("E22"). Pure.
    static bool isDoorbellModel(const std::string& model) { return model == "R04" || model == "R01"; }
    static bool isWpsButtonModel(const std::string& model) { return model == "E22"; }

    // ---- Z-Wave ----

    // Creates the Z-Wave controller with the sign-in port's factory, unless one exists or
    // the device model has no Z-Wave. Asked before a port is set (setSignInPort), it is made
    // when one is, on that thread. Any thread (the application's Z-Wave start).
    void startZwave();
    // The controller, or null (not started, or its driver failed). Holding the pointer
    // keeps the controller alive; drop it when done. Any thread.
    std::shared_ptr<ZWaveController> zwaveController();
    // Puts `controller` (or none) in place of the current one; tests and tools.
    void setZwaveController(std::shared_ptr<ZWaveController> controller);
    // One queued event from the controller's update (the 0.5 s tick): its report frame
    // 0x90 into the report queue, or, on a driver failure, the controller dropped.
    void zwaveEventCallback(EventInfo event);
    // The Z-Wave reports waiting for the cloud link; the 0.5 s tick hands them on
    // (ZWaveCommands::sendReports). Any thread.
    ZWaveReportQueue& zwaveReports() { return m_zwaveReports; }

    // ---- Snapshots and upload status ----

    // The latest camera snapshot (JPEG bytes): exactly `length` bytes are copied in, zero
    // bytes included; the getter returns a copy. Under a lock of their own.
    void setSnapshotData(const char* data, uint32_t length);
    std::string getSnapshotData();
    // The latest motion snapshot, likewise, under the upload state's lock.
    void setMotionSnapshotData(const char* data, uint32_t length);
    std::string getMotionSnapshotData();
    // The motion-snapshot upload state: 0 idle, 1 to upload, 2 under way. Entering 1 makes
    // a new object name: md5("<hub camera id>_<Unix seconds>") + ".jpg"; other states keep it.
    void setCurUploadStatus(int8_t state);
    int8_t getCurUploadStatus();
    std::string getCurUploadFileName();
    // Whether the camera stream is to be restarted; false at start.
    void setNeedRestartRTSP(bool value);
    bool getNeedRestartRTSP();

    // ---- Sign-in (the state machine lives in SignInMachine) ----

    // The sign-in state machine of this session, created with it.
    SignInMachine& signIn() { return *m_pSignIn; }
    // What the sign-in uses of the cloud link and the other subsystems. Borrowed; it must
    // outlive the session (null puts back the running hub's, CoreSignInPort).
    // Install before the ticks run.
    void setSignInPort(SignInPort* port);
    SignInPort& signInPort() { return m_pSignIn->port(); }
    // The hub controller (see SignInPort::hubContral); null until the sign-in made it.
    HubContral* getHubContral();
    // See SignInMachine for each.
    void switchToRegister() { m_pSignIn->switchToRegister(); }
    void checkVersion() { m_pSignIn->checkVersion(); }
    bool authkeySave() { return m_pSignIn->authkeySave(); }
    void accountLogin(const std::string& email, const std::string& password, const std::string& authCode) {
        m_pSignIn->accountLogin(email, password, authCode);
    }
    void saveLoginInfo(const std::string& text) { m_pSignIn->saveLoginInfo(text); }
    // Asks the cloud for the Google Drive tokens (0x88, "{}"); keeps no refresh state, the
    // reply is handled whenever it comes.
    void updateGoogleDriveToken();
    // Whether the session comes from LAN provisioning (changes steps 0 and 10 and the
    // token login's reply); the LAN provisioning sets it, the hub-info reply clears it.
    void setUDPAddDevice(bool value) { lockedWrite(m_bUDPAddDevice, value); }
    bool getUDPAddDevice() { return lockedRead(m_bUDPAddDevice); }
    // The account mode; also the settings key "Mode", in memory only.
    void setCurMode(int32_t mode);
    // Where recordings go (0 until the first sign-in reply names one); under
    // m_lockUploadInfo. Any thread.
    void setRecordingType(RecordingType type);
    RecordingType getRecordingType();
    // Hands a JSON text with a "cameraInfo" member to the hub camera record.
    void setCameraData(const std::string& text);

    // The session's scheduler ticks: every 0.1 s and every 0.5 s. Each passes an elapsed
    // time above 3 s as 0.5 s to update or update1 of the singleton.
    static void updateV(float elapsed);
    static void updateTime1(float elapsed);

    // ---- The session's ticks and frame dispatch (core thread) ----

    // The cloud link the session and its records talk to: the one installed below, else
    // the process's link (LinuxNetMgr::getInstance), else an idle link that never
    // connects and refuses every frame. Never null; never creates a process link. Any thread.
    static LinuxNetMgr* cloudLink();
    // Makes the session use `link` instead of the process's link (tests, tools); nullptr
    // restores it. The caller keeps ownership and keeps the link alive while installed.
    static void setCloudLink(LinuxNetMgr* link);
    // Points `link`'s session at the singleton's (linkSession): received frames go to its
    // onServerFrameEvent, a lost link and the link's fall-back to its sign-in. The start
    // root installs it on the process's link.
    static void installCloudLinkHooks(LinuxNetMgr* link);
    // This session as a cloud link's session; owned by the session.
    LinkSession& linkSession();

    // The 0.1 s tick: heart-beat, Wi-Fi wait, sign-in, while the link is connected the
    // received frames, the refreshes and the event state, while it is down the frames
    // read before it dropped; then the firmware's requests.
    void update(float elapsed);
    // The 0.5 s tick (nothing while the account is disabled): the camera-record push, the
    // audio player, the hub controller, the beep, Z-Wave events and the pending LAN reply.
    void update1(float elapsed);
    // Runs the one handler of a received frame (FrameDispatcher.h); frames with sender id
    // 0, frames no handler takes and cloud-only frames from a viewer's data channel are
    // dropped. Never throws. Core thread (the link's queue is drained by the 0.1 s tick);
    // calls from two threads are still serialized.
    void onServerFrameEvent(NetworkRecData frame);

    // Start-up hook, once by the core start-up: sets SpareFlag1 and starts the camera
    // pipeline through the sign-in port.
    void startCameraController();
    // Asks for the registration request to be sent again; the argument is not used.
    void removeListener(float unused);
    void peerRegistDone(uint32_t peerId);
    uint32_t getPeerId() const { return m_uPeerId; }
    // Does nothing.
    void softReboot();

    // The sign-in step; the same as getLoginStep.
    int32_t getCurLoginStep();
    // The pause flag (nothing sets it): when true the hub controller's tick does nothing.
    bool getIsPaused();
    void setIsPaused(bool paused);
    // The time of the last 0.1 s tick (Unix seconds), the watchdog's view of the core loop.
    int64_t getLastUpdateTime();
    // Sets it to the current time.
    void setLastUpdateTime();

    // Countdown to pushing the hub camera record to the cloud from the 0.5 s tick: 0 idle,
    // above 0 counting down, below 0 due. Core thread.
    float getSendCameraInfoTime() const { return m_fSendCameraInfoTime; }
    void setSendCameraInfoTime(float seconds) { m_fSendCameraInfoTime = seconds; }
    // Asks the 0.5 s tick to play the beep, once or repeated. Core thread.
    void setPlayBeep(bool once) {
        m_bPlayBeep = true;
        m_bBeepOnce = once;
    }
    // Makes the next requested beep play once instead of repeatedly; the tick that plays
    // it clears the mark. Any thread.
    void setBeepOnce(bool once) { m_bBeepOnce = once; }
    bool getBeepOnce() const { return m_bBeepOnce; }
    // The pending LAN reply that the 0.5 s tick resends every 0.3 s for at most 600 s; an
    // empty text cancels it. Any thread.
    void setSendUDPData(uint8_t cmd, const std::string& text);
    std::string getSendUDPData();

    // The Wi-Fi set-up state read by the 0.1 s tick (nothing in the hub sets the scanning
    // flag). Any thread.
    bool getIsScanning();
    // Also restarts the scan's 120 s time-out (which nothing reads yet).
    void setIsScanning(bool scanning);
    void setIsWifiSetting(bool setting) { m_bIsWifiSetting = setting; }
    bool getIsWifiSetting() const { return m_bIsWifiSetting; }
    // Marks WifiSSID and WifiPassword as changed, for the next 0.1 s tick to apply.
    void setWifiInfoChanged();
    // Applies Wi-Fi credentials that a scan or the LAN set-up found (settingWifiSSID).
    // The 0.1 s tick or the sound-wave decoder's thread.
    void scanSuccess(const std::string& ssid, const std::string& password);

    // ---- LAN provisioning and Wi-Fi set-up (no caller runs in the hub) ----

    // One frame of the LAN set-up protocol: command 1 ADD_DEVICE, 3 SET_WIFI, 4
    // SETTING_WIFI (others ignored); type 1 is the app's request, any other type its
    // acknowledgement of the hub's pending answer; flags unused; payload a JSON object;
    // sender the dotted IPv4 address (kFirmwareSender from the firmware's command server).
    // Frames from the hub's own address and payloads that are not a JSON object are
    // dropped. The first ADD_DEVICE request of the process resets the account, removes the
    // cache folder and the settings file, restarts the camera pipeline and starts a new
    // sign-in with the request's servers and account; later ones are ignored. SET_WIFI and
    // SETTING_WIFI are ignored while signed in. Runs on the caller's thread (not the core
    // thread); never throws. Token, camera key and Wi-Fi password are never logged. True only
    // when it applied an add-device request (the account reset and the new sign-in begun).
    bool recvUDPData(uint8_t cmd, uint8_t type, uint8_t flags, const std::string& payload,
                     const std::string& sender);
    // The sender that the firmware's command server passes: no LAN address to answer.
    static constexpr const char* kFirmwareSender = "111.111.111";
    // Wi-Fi credentials from the firmware's command server: stored in WifiSSID and
    // WifiPassword for the next 0.1 s tick to apply. Any thread.
    void settingWifi(const std::string& ssid, const std::string& password);
    // Would apply Wi-Fi credentials on a device; the hub leaves its network alone, so both
    // do nothing. Virtual so that a device build (and a test) can apply them. Any thread.
    virtual void settingWifiSSID(const std::string& ssid, const std::string& password);
    virtual void settingWifiSSID2(const std::string& ssid, const std::string& password);
    // Hands a luma picture of width x height bytes to the QR scanner: 1 when the scanner
    // took a copy, -1 when there is no scanner or the size is not positive or too large
    // for its frame buffer (nothing copied). `image` is only read during the call. The
    // camera callback's thread.
    int32_t setScanData(int width, int height, const char* image);
    // Wi-Fi is set: ends the scan and answers the app (LAN command 3, "Set Wifi Seccess",
    // with the association and firmware version), repeated by the 0.5 s tick until the
    // app acknowledges it. Any thread.
    void wifiSetSeccess();

    // ---- The account's lists (each under a lock of its own) ----

    // The account's cameras (AccountLists): the hub's cameras and the others, classified by
    // the hub record's id (HubData) read at the moment of each change. Any thread; the
    // hub controller's stops are asked through the session's port (nothing while there is
    // no controller), the clients' stop while the camera lock is held.

    // Replaces both lists with the "list" array of a camera-list answer (JSON text); a text
    // whose "list" is missing or not an array changes nothing.
    void setCameraList(const std::string& text);
    // The same with the array itself.
    void setCameraList(const MYJson::Value& list);
    // Adds or replaces one account camera (JSON object); a replaced hub camera whose login,
    // address, RTSP port or video address changed has its stream clients stopped.
    void updateCameraData(const MYJson::Value& record);
    // Asks the hub controller to stop the camera's recording, then removes the camera from
    // both lists (a removed hub camera has its stream clients stopped).
    void removeCameraData(uint32_t cameraId);
    // Copies of the hub's cameras and of the other cameras, in list order.
    AccountLists::CameraList getCameraList();
    AccountLists::CameraList getOtherCameraList();
    // A copy of the first hub camera with that id; the default record (iCameraId 0) when
    // there is none.
    strTag_Camera_Info getCameraInfoByID(uint32_t cameraId);
    // Whether a hub camera's settings hold "cameraIP" equal to `ip`.
    bool checkCameraByIP(const std::string& ip);

    // ---- Schedules, storage plans and pay plans (AccountLists; any thread) ----

    // Adds or replaces one schedule (a "schedule add" or "schedule edit" object).
    void updateScheduleData(const MYJson::Value& record);
    // Asks the cloud for the schedule list (0x66 type 0, "{}", AES, to the server) through
    // the sign-in machine, which marks the list asked, so a lost answer is asked again.
    void updateScheduleData();
    // Removes the schedule with that id; an unknown id changes nothing.
    void removeScheduleData(int32_t scheduleId);
    // Replaces the schedules from a schedule-list reply's text (AccountLists::setScheduleList).
    void setCameraScheduleData(const std::string& text);
    // A copy of the schedule with that id; iScheduleId -1 when none.
    strTag_Schedule_Info getCameraScheduleData(int32_t scheduleId);
    // Whether the camera is inside its recording time now (local time, to the minute);
    // always true for a camera without schedules.
    bool checkIsHaveSchedule(uint32_t cameraId);
    // Adds or replaces one storage plan (a "billing edit" object).
    void updateStorageSpaceData(const MYJson::Value& record);
    // Replaces the storage plans from a storage-plan list reply's text whose "status"
    // the caller found 1 (AccountLists::setStorageSpaceList).
    void setStorageSpaceData(const std::string& text);
    // A copy of that camera's storage plan; iBillingId -1 when it has none. The hub camera
    // under end-to-end encrypted storage gets one made from the bound plan (iBillingId 0).
    strTag_Storage_Space getStorageSpaceDataByCameraId(uint32_t cameraId);
    // Whether the list holds a plan of that camera.
    bool checkStorageSpaceByCameraId(uint32_t cameraId);
    // A copy of the storage plan with that id; iBillingId -1 when none.
    strTag_Storage_Space getStorageSpaceDataById(int32_t billingId);
    // Replaces the pay-plan catalogue from a 0x87 reply's text, or asks for it again
    // (AccountLists::updatePlanInfo).
    void updatePlanInfo(const std::string& text);
    // A copy of the pay plan with that id; strPlanId empty when none.
    strTag_Plan_Info getPlanInfoById(const std::string& planId);
    // A copy of the pay-plan catalogue.
    std::vector<strTag_Plan_Info> getPlanInfoList();
    // The lists themselves, for the refresh replies and the application.
    AccountLists& getLists() { return m_lists; }
    // What the bound plan calls for now (BindedPlan::windowNow, the process clock): true
    // for continuous recording, also outside both windows.
    bool checkE2EERecordingType();

    // ---- Storage credentials, recording decisions and the hub camera's settings ----

    // The object-storage credentials the cloud hands out, held in memory only, exactly as
    // sent (empty until they arrive). Secrets: never logged, stored or sent from here.
    // Each setter and getter copies under m_lockUploadInfo; any thread.
    void setSecretAccessKey(const std::string& value);
    void setAccessKeyId(const std::string& value);
    void setS3UserName(const std::string& value);
    void setS3Region(const std::string& value);
    void setS3Bucket(const std::string& value);
    std::string getSecretAccessKey();
    std::string getAccessKeyId();
    std::string getS3UserName();
    std::string getS3Region();
    std::string getS3Bucket();
    // Empties the five credentials, one setter at a time (not as one step).
    void clearS3UploadInfo();
    // Whether the camera's cloud recording is continuous (else event clips only): its last
    // listed storage plan (iBillingId >= 1) decides, the hub camera's "recording_type" 0
    // overriding it; without one, the hub camera under end-to-end encrypted storage follows
    // the bound plan's window. May first switch the hub camera to end-to-end encrypted
    // storage (one push to the cloud, once however many threads ask). Any thread; takes
    // the storage-plan lock, cc_global_mutex and the hub camera's writer lock, so it must
    // not be called while holding cc_global_mutex.
    bool checkCameraRecordingType(uint32_t cameraId);
    // The continuous decision for the hub camera: local saving, else its storage plan's
    // bIsConst, else what the bound plan calls for. Any thread.
    bool checkDefaultRecordingType();
    // Whether the hub camera records to the local disk: local saving on, or a storage plan
    // (listed or from the bound plan) with "recording_type" 2. Any thread.
    bool checkIsLocalSave();
    // Applies the hub camera record's settings: the event state's motion and sound
    // detection on, then the pipeline's settings (HubCameraSettings::applyParameters)
    // through the session's port. Core thread.
    void setCameraParameters();
    // 1 when the hub camera's snapshots go to the cloud detection service (a continuous
    // storage plan of 24 hours or more, AI motion detection on, an alerting "notification"
    // or "alarm_mode"), else 0. Any thread; works on copies.
    int32_t checkCameraFaceType();
    // The camera platform's night-vision byte (0 at start), under its own lock. Any thread.
    void setNightVision(uint8_t value);
    uint8_t getNightVision();
    // The "alarm_mode" of one of the hub's cameras; 0 for a camera not in the hub's list
    // (another account camera included) or a settings text without it. Any thread.
    int32_t getAlertTypeById(uint32_t cameraId);

protected:
    // Every property at its initial value, no record objects yet, nothing loaded.
    AccountData();
    ~AccountData();
    AccountData(const AccountData&) = delete;
    AccountData& operator=(const AccountData&) = delete;

    // Set by the first ADD_DEVICE request of the process; later ones are ignored.
    static std::atomic<bool> s_bAddDeviceDone;

private:
    friend class SignInMachine;

    // The first ADD_DEVICE request's work (recvUDPData); `request` is its JSON object.
    void addDevice(MYJson::Value request, const std::string& payload, const std::string& sender);
    // The app acknowledged the pending LAN answer of `cmd`: no more resends. Another
    // command's answer stays pending.
    void clearPendingLanAnswer(uint8_t cmd, const char* logLine);

#define VELQON_PROPERTY_MEMBER(Type, Name, member, initial) Type member = initial;
    VELQON_ACCOUNT_PROPERTIES(VELQON_PROPERTY_MEMBER)
#undef VELQON_PROPERTY_MEMBER

    std::unique_ptr<CameraData> m_pCameraData;
    std::once_flag m_cameraDataOnce;
    std::unique_ptr<HubData> m_pHubData;
    std::once_flag m_hubDataOnce;

    bool m_bIsInitStorage = false;
    LinuxLock m_lockIsInitStorage;

    // Sign-in members restored or cleared here; under cc_global_mutex like the properties.
    std::string m_strAppServerIp;
    int32_t m_iAppServerPort = 0;
    int32_t m_iCurMode = 0;
    bool m_bSkipZwaveAndChime = false;
    std::atomic<bool> m_bRecordingPlanRestored{false};
    void keepRecordingPlanPart(const char* part, const MYJson::Value& value);
    bool restoreRecordingPlan();
    bool m_bIsRingModel = false;
    bool m_bUDPAddDevice = false;
    bool m_bIsRegisterSent = false;
    std::string m_strAuthCode;

    std::string m_strSnapshotData;
    LinuxLock m_lockSnapshotData;
    uint8_t m_cNightVision = 0;
    LinuxLock m_lockNightVision;
    std::string m_strMotionSnapshotData;
    int8_t m_cCurUploadStatus = 0;
    std::string m_strCurUploadFileName;
    LinuxLock m_lockMotionSnapshot;
    bool m_bNeedRestartRTSP = false;
    LinuxLock m_lockNeedRestartRTSP;

    // ---- Recording type and storage credentials (under m_lockUploadInfo only) ----
    LinuxLock m_lockUploadInfo;  // held for one copy or store; no other lock under it
    RecordingType m_eRecordingType = RecordingType::none;
    std::string m_strSecretAccessKey;
    std::string m_strAccessKeyId;
    std::string m_strS3UserName;
    std::string m_strS3Region;
    std::string m_strS3Bucket;
    // Makes the hub camera's switch to end-to-end encrypted storage one decision when
    // several stream threads find it due at once.
    std::mutex m_mutexE2eeSwitch;

    std::string m_strRegisterServerRSAKey;  // under cc_global_mutex

    std::unique_ptr<SignInPort> m_pCoreSignInPort;
    std::unique_ptr<SignInMachine> m_pSignIn;
    std::unique_ptr<AccountLinkSession> m_pLinkSession;
    // ---- The session's ticks and dispatch ----
    int64_t m_lastUpdateTime = 0;
    LinuxLock m_lockLastUpdateTime;
    bool m_bIsPaused = false;
    LinuxLock m_lockIsPaused;
    float m_fSendCameraInfoTime = 0;
    bool m_bPlayBeep = false;
    std::atomic<bool> m_bBeepOnce{false};  // set by the cloud's commands on any thread
    std::string m_strSendUDPData;
    uint8_t m_uSendUDPCMD = 0;
    float m_fSendUDPDataTime = 0;
    float m_fSendUDPDataTotalTime = 0;
    LinuxLock m_lockSendUDP;
    float m_fAPDownTime = 0;
    int64_t m_iLedBlinkMicros = 0;  // time since the last blink toggle
    bool m_bLEDOff = false;
    uint32_t m_uPeerId = 0;
    bool m_bIsScanning = false;
    float m_fScanTimeout = 0;  // under m_lockScan
    LinuxLock m_lockScan;
    // Guards the UDPWifiSSID and UDPWifiPassword pair that SET_WIFI leaves for SETTING_WIFI.
    LinuxLock m_lockUDPWifi;
    std::atomic<bool> m_bIsWifiSetting{false};  // set by the cloud's commands on any thread
    bool m_bWifiInfoChanged = false;
    LinuxLock m_lockWifiInfo;
    std::shared_ptr<ZWaveController> m_pPelwave;  // under m_lockPelwave
    ZWaveReportQueue m_zwaveReports;
    LinuxLock m_lockPelwave;
    std::mutex m_mutexZwaveStart;
    bool m_bZwaveStartWaiting = false;  // under m_mutexZwaveStart
    // Serializes the dispatcher should two threads drain a link; recursive so a handler
    // may hand a frame to the dispatcher itself.
    std::recursive_mutex m_mutexDispatch;

    // What the lists ask of this session; made before the lists, which borrow it.
    class ListsHost;
    std::unique_ptr<ListsHost> m_pListsHost;
    AccountLists m_lists;
};

// A new 10-character password of digits, upper- and lower-case letters, from the
// operating system's secure random source.
std::string getRandomPassword();

// The scan gave up: the singleton's setIsScanning(false). Shaped as a timer callback; the
// elapsed time is not used. Any thread.
void scanFailed(float elapsed);
