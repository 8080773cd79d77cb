#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/cloudlink/NetworkRecData.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/LinuxLock.h"
#include "core/hub/DetectionEvents.h"
#include "core/hub/DetectionRequest.h"
#include "core/hub/DetectionWorker.h"

class AccountData;
class EncryptVideoClient;
class LocalRecordingClient;
class RecordingClient;

// The hub controller: turns the cloud's camera commands into camera stream clients and
// keeps them alive, recording and reporting; owns the two cloud-detection workers.
// Created by the session's port (HubSessionPort) when the first sign-in reply is accepted,
// `init` once and only then published; it lives as long as the port.
//
// Threads: the core thread ticks it and hands it frames (the cloud link's threads never
// do); the detection worker and the application's snapshot threads look clients up. The client table, the stop list and the
// recording clients sit behind one table lock, and clients are held in shared ownership:
// a client handed out by getVideoClient stays valid for as long as the caller holds it,
// even after the controller deleted its entry. No client and no other subsystem is called
// while the table lock is held (only a client's immutable camera id and its atomic
// thread-finished flag are read there), so the lock can never be part of a cycle. Lock
// order where locks nest around the controller: an account list lock, the table lock,
// `cc_global_mutex`, the cloud link's locks.
//
// The frame, tick, bitrate and stop operations are virtual so that a test can stand in
// for the controller.
class HubContral {
public:
    // A controller of the process's account session (of `account`, which must outlive it)
    // whose init makes its detection workers with the factory installed for the process
    // (none installed: no workers).
    HubContral();
    explicit HubContral(AccountData& account);
    // The same with `workers` for init's two detection workers (null: none).
    HubContral(AccountData& account, std::shared_ptr<DetectionWorkerFactory> workers);
    // Stops and joins both workers, stops every client and waits until each client's
    // thread has ended before it lets the client go. Blocks as long as a stream takes to end.
    virtual ~HubContral();
    // The account session the controller serves.
    AccountData& account() const { return m_account; }
    HubContral(const HubContral&) = delete;
    HubContral& operator=(const HubContral&) = delete;

    // The factory that the controllers made afterwards with the plain constructor use; the
    // start root sets it before the sign-in can create a controller. Any thread.
    static void setDetectionWorkerFactory(std::shared_ptr<DetectionWorkerFactory> factory);

    // Sets the controller up for the signed-in account: the camera buffer (0x200000 bytes)
    // with its motion and remote reader slots, the account's server key then camera key to
    // local storage, and two detection workers (made once). True. Core thread, before the
    // controller is published.
    virtual bool init();
    // The 0.5 s tick, `elapsed` seconds after the previous one; nothing while the session
    // is paused. In order: deletes the stop list's clients whose thread has ended; the
    // detection requests and face-check window; with the cloud link up, deletes ended
    // clients and ticks the others (the playback server is made once nothing streams),
    // with it down, drops the playback sessions, ends every client's viewer and cloud
    // outputs (a client recording to the local disk within its schedule goes on) and asks
    // the hub camera's client to stop; the alarm countdown; the hub camera client's tick;
    // about every fifth tick the recording pass; the audio player back to capture mode.
    // Core thread. Clients and the account are called outside the table lock.
    virtual void update(float elapsed);
    // The account was reset: the next tick stops every stream client (their local clips
    // finished) and the hub camera's client, and no recording pass starts a client until
    // an account is linked again. Any thread.
    void accountWasReset() { m_accountReset = true; }
    // Tells every client of the camera in the table where to record: non-zero local disk,
    // 0 the cloud (see EncryptVideoClient::startRecording). Core thread.
    void startRecordingByCameraId(uint32_t cameraId, int32_t localSave);

    // ---- Recording pass seams ----
    // A camera's stream URL with its credentials, "" when the camera has none.
    using CameraUrlSource = std::function<std::string(uint32_t cameraId)>;
    // Makes the stream client of a recording-pass camera or of a play command (not yet
    // initialised or started).
    using StreamClientFactory =
        std::function<std::shared_ptr<EncryptVideoClient>(const std::string& url, uint32_t clientId, uint32_t cameraId)>;
    // The URL source that the controllers made afterwards use (none installed: every URL is
    // empty, so the pass makes no client). The start root sets it. Any thread.
    static void setCameraUrlSource(CameraUrlSource source);
    // This controller's URL source and client maker in place of the installed ones; before
    // the first tick.
    void useCameraUrlSource(CameraUrlSource source);
    void useStreamClientFactory(StreamClientFactory factory);
    // The process-wide time (whole seconds) at which the cloud part of a pass last visited
    // a camera; 0 at start. The setter is for tests. Any thread.
    static int64_t lastCloudRecordingPass() { return s_lastCloudRecordingPass.load(); }
    static void setLastCloudRecordingPass(int64_t seconds) { s_lastCloudRecordingPass = seconds; }
    // Seconds until the next recording pass; core thread (tests).
    float getRecordCheckTime() const { return m_fRecordCheckTime; }

    // ---- Camera alarms, event hooks, peer-to-peer play ----
    // One camera's alarm mark: seconds left until the tick drops it.
    struct CameraAlarm {
        uint32_t cameraId = 0;
        float secondsLeft = 0;
    };
    // Arms the camera's alarm for 3.0 s (re-arms an existing one). Any thread.
    void pushCameraAlarm(uint32_t cameraId);
    // Whether the camera has an alarm entry, whatever its seconds left. Any thread.
    bool checkIsAlarm(uint32_t cameraId);
    // A copy of the camera's alarm entry, or none: the entry itself may change or go as
    // soon as the list's lock is released. Any thread.
    std::optional<CameraAlarm> getCameraAlarmData(uint32_t cameraId);
    // A motion, sound or people event of the hub camera: when it saves locally or uses the
    // Google Drive plan, its local recorder (if made yet) marks what follows as motion. Any
    // thread.
    void motionEvent();
    void soundEvent();
    void peopleEvent();
    // No effect: the controller has no object-storage recording client to tell.
    void ftpMotionEvent(uint32_t cameraId);
    // Makes (once) and starts the hub camera's peer-to-peer recorder unless it runs;
    // refreshes its idle time; stops it (joining its thread), keeping it for the next start.
    // Not from the recorder's thread.
    void startP2PPlay();
    void p2pPlayAck();
    void stopP2PPlay();
    // Camera play, keep-alive and stop (0x53 type 0), security status (0x30) and upload
    // URL and token (0xB0). Does nothing while the account is disabled. A hub of type above 1
    // serves plays over the viewer's WebRTC connection (camera named by "cameraId", URL from
    // the URL source, reply through PeerSender), any other through the cloud's relay (camera
    // record in "cameraInfo", URL built here, reply over the cloud link); a play that starts
    // or joins a client is answered {"status":1} as 0x53 type 1, plain; refusals are not
    // answered. A security broadcast goes to the application, may reset the detection
    // timers, and sounds or silences the siren. Core thread or the cloud-link thread that
    // drains the link.
    virtual void onServerFrameEvent(NetworkRecData frame);
    // Has no effect: the controller holds no client whose upload bitrate it would reset.
    virtual void resetBitrateRatio();
    // On every client of the camera: drops the viewer (peer mode), then turns the relay
    // output off (outside peer mode that stops the client). Any thread.
    virtual void stopVideoClient2(uint32_t cameraId, uint32_t viewerId);
    // Marks the next packets of every client of the camera as motion. Any thread (the
    // detection worker's).
    void setMotionStatusByCameraId(uint32_t cameraId);
    // Local saving off and the cloud clip cache dropped, on every client of the camera.
    // Any thread; the caller may hold an account list lock.
    virtual void stopRecordingByCameraId(uint32_t cameraId);
    // Stops every client of the camera; the clients stay in the table until the tick
    // deletes them after their thread ended. Any thread; the caller may hold an account
    // list lock.
    virtual void stopVideoClientByCameraId(uint32_t cameraId);

    // The first client of the camera in the table (the stop list is not searched), or null.
    // The caller shares ownership: the client stays valid while the caller holds it.
    std::shared_ptr<EncryptVideoClient> getVideoClient(uint32_t cameraId);
    // Takes the first client of the camera out of the table, neither stopped nor deleted,
    // and returns it (null when the camera has none, and the table is unchanged). The
    // caller puts it on the stop list or stops it.
    std::shared_ptr<EncryptVideoClient> removeVideoClient(uint32_t cameraId);
    // Appends a started client to the table. Null is ignored.
    void addVideoClient(std::shared_ptr<EncryptVideoClient> client);
    // Appends a client taken out of the table to the stop list, where it waits for its
    // thread to end. Null is ignored.
    void addStopVideoClient(std::shared_ptr<EncryptVideoClient> client);
    // Deletes, from the table and from the stop list, every client whose stream thread has
    // ended; the tick's clean-up. The clients are released after the table lock.
    void deleteEndedClients();
    size_t videoClientCount();
    size_t stopVideoClientCount();

    // The hub camera's relay client, its local recorder and the peer-to-peer recorder; null
    // until set. The setters replace (and so release) an earlier one.
    std::shared_ptr<RecordingClient> getRecordingClient();
    void setRecordingClient(std::shared_ptr<RecordingClient> client);
    std::shared_ptr<LocalRecordingClient> getLocalRecordingClient();
    void setLocalRecordingClient(std::shared_ptr<LocalRecordingClient> client);
    std::shared_ptr<LocalRecordingClient> getP2PRecordingClient();
    void setP2PRecordingClient(std::shared_ptr<LocalRecordingClient> client);

    // ---- Detection requests and the motion decision ----
    // The snapshot queue for the cloud detection function: a cache of the two newest
    // requests built from the motion snapshot, and the queue the two workers serve (at most
    // six from motion, three for faces). The push operations do nothing before 2018-01-01
    // on the clock or while the account is not signed in. m_lockRequest guards both lists
    // and m_lockFaceCheck the face-check window; each is held only for its own members and
    // never while another call is made, so no answer is parsed and no push sent under a lock.

    // The event side that the controllers made afterwards report to (none installed: motion
    // is decided but not reported). The start root sets it. Any thread.
    static void setDetectionEvents(std::shared_ptr<DetectionEvents> events);
    // This controller's event side and camera settings, in place of the installed ones;
    // before init (the workers read them without a lock).
    void useDetectionEvents(std::shared_ptr<DetectionEvents> events);
    void useDetectionSettings(DetectionSettingsSource settings);
    // The hub camera's settings as the account holds them at the call: the detection kind
    // (`checkCameraFaceType`) and the camera record's AI switches. The start root's source.
    static DetectionCameraSettings accountDetectionSettings(AccountData& account);

    // Builds a request from the latest motion snapshot (object-detection settings) and
    // keeps it in the cache, dropping the older of two. Core thread, every tick.
    void pushCacheImage();
    // Moves the oldest cached request into the queue unless six are queued. Core thread.
    void pushMotionImage();
    // Queues a face request with `picture` (JPEG) unless three are queued. Any thread.
    void pushFaceImage(const std::string& picture);
    // Switches the face check: on restarts the window at the account's AI check time and
    // counts the switch-on; off zeroes the count and the open time. Any thread.
    void setFaceCheck(bool on);
    // The face-check window steps of one tick of `elapsed` seconds: while the check is on
    // and the window open, one request moves into the queue; too many switch-ons pause the
    // motion pushes; a window more than 1 s past its end switches the check off. Core thread.
    void faceCheckTick(float elapsed);
    // The detection workers' wake-up: a count raised (and the waiters woken) when a request
    // is queued, the face check switches on, or a worker is asked to stop, so idle workers
    // block instead of polling. Any thread.
    uint64_t detectionSignal();
    void signalDetectionWorkers();
    // Waits until the count differs from `seen` or `timeout` passed; the count now.
    uint64_t waitForDetectionSignal(uint64_t seen, std::chrono::milliseconds timeout);
    // Hands the oldest queued detection request not yet handed out to the calling worker
    // (marked as handed out; it stays queued), or a request with id 0 when none waits.
    // Each request is handed out once. Any thread.
    DetectionRequest getRequest();
    // Empties the queue; the cache stays. Any thread.
    void cleanRequest();
    // A worker's answer to request `requestId` (the empty or error text when the call
    // failed): recorded, then compared with the neighbouring answers (object detection) or
    // searched for a face (face recognition); motion is pushed once and empties the queue.
    // An answer that is not a JSON object, or one no walk compares, takes its request out
    // of the queue. A worker thread; both may call at once.
    void removeRequest(uint64_t requestId, const std::string& answer);
    // Motion between two answers in any label of the switched-on class groups (person,
    // vehicle, animal); pushed when found. Any thread, no lock held.
    bool checkMotionAll(const std::string& earlier, const std::string& later);
    // Motion of `tag` between two answers: a changed count, or a box moved by more than
    // 0.02 at one of its first four numbers; pushed when found. Any thread, no lock held.
    bool checkMotionByTag(const std::string& tag, const std::string& earlier, const std::string& later);

    // What the queue, the cache and the face check hold now, as copies (tests, diagnostics).
    struct FaceCheckState {
        bool on = false;
        float windowLeft = 0;
        float totalTime = 0;
        int32_t switchOns = 0;
    };
    // The id the next request of the process will take (1 before the first). Any thread.
    static uint64_t nextRequestId() { return s_nextRequestId.load(); }
    std::vector<DetectionRequest> queuedRequests();
    std::vector<DetectionRequest> cachedRequests();
    FaceCheckState faceCheckState();

    // Sees every frame handed to onServerFrameEvent, before anything else (tests). Any thread.
    using FrameTap = std::function<void(const NetworkRecData&)>;
    void setFrameTap(FrameTap tap);

    // The camera whose stream the controller serves; -1 while none.
    int32_t getCurrentCameraId() const { return m_iCurCameraId; }

private:
    using ClientList = std::list<std::shared_ptr<EncryptVideoClient>>;

    // A recording client, copied or replaced under the table lock; a replaced one is
    // released after it.
    template <typename Client>
    std::shared_ptr<Client> lockedCopy(const std::shared_ptr<Client>& member);
    template <typename Client>
    void lockedReplace(std::shared_ptr<Client>& member, std::shared_ptr<Client> client);
    // The gates of the push operations: the clock on or after 2018-01-01 and signed in.
    bool requestGatesOpen();
    // A new request with the next id, the current time and `picture`.
    DetectionRequest makeRequest(bool faceSet, std::string picture);
    // Takes the request out of the queue; with `onlyOldest`, only when it is the oldest.
    void eraseRequest(uint64_t requestId, bool onlyOldest);
    // The object-detection walk over a copy of the queue.
    void walkAnswers();
    DetectionCameraSettings detectionSettings();

    // The camera commands (0x53 type 0) and their replies, the security broadcast (0x30)
    // and the upload credentials (0xB0).
    void cameraCommand(const NetworkRecData& frame);
    void playForPeer(uint32_t cameraId, uint32_t viewer);
    void playForRelay(const MYJson::Value& cameraInfo, uint32_t viewer);
    void keepAlive(uint32_t cameraId, uint32_t viewer);
    void stopCommand(uint32_t cameraId, uint32_t viewer);
    void sendPlayReply(uint32_t viewer, bool peerDelivery);
    void securityBroadcast(const std::string& payload);
    void uploadCredentials(const NetworkRecData& frame);
    // A stream client of the installed factory, else a plain one; not initialised or started.
    std::shared_ptr<EncryptVideoClient> makeStreamClient(const std::string& url, uint32_t clientId, uint32_t cameraId);

    // The tick's steps.
    // The session's cloud link is connected (state 1).
    static bool cloudLinkUp();
    void tickStreamClients(float elapsed);
    void tickAlarms(float elapsed);
    void recordingPass();
    void cloudRecordingPass();
    void tickAudioPlayer(float elapsed);
    void markHubCameraMotion();

    // Copies of the table's clients of the camera, taken under the table lock.
    std::vector<std::shared_ptr<EncryptVideoClient>> clientsOf(uint32_t cameraId);

    AccountData& m_account;
    const std::shared_ptr<DetectionWorkerFactory> m_workerFactory;
    int32_t m_iCurCameraId = -1;

    std::mutex m_lockClients;  // the table lock: guards the clients, the recorders and the tap
    ClientList m_listVideoClient;
    ClientList m_listStopVideoClient;
    std::list<CameraAlarm> m_listCameraAlarm;  // guarded by m_lockCameraAlarm
    LinuxLock m_lockCameraAlarm;
    std::shared_ptr<LocalRecordingClient> m_pLocalRecordingClient;
    std::shared_ptr<LocalRecordingClient> m_pP2PRecordingClient;
    std::shared_ptr<RecordingClient> m_pRecordingClient;
    FrameTap m_frameTap;
    CameraUrlSource m_cameraUrlSource;        // set before the first tick
    StreamClientFactory m_streamClientFactory;  // set before the first tick
    float m_fRecordCheckTime = 0;  // core thread only
    float m_fAudioPlayTime = 0;    // core thread only
    int32_t m_iAudioCurStatus = -1;  // core thread only
    // Made by init, destroyed first by the destructor; touched by no other thread.
    std::unique_ptr<DetectionWorker> m_pFaceKeepLiveClient1;
    std::unique_ptr<DetectionWorker> m_pFaceKeepLiveClient2;
    bool m_bFaceCheck = false;        // guarded by m_lockFaceCheck
    float m_fFaceCheckTime = 0;       // guarded by m_lockFaceCheck
    float m_fAiCheckTotalTime = 0;    // guarded by m_lockFaceCheck
    int32_t m_iAiCheckNum = 0;        // guarded by m_lockFaceCheck
    LinuxLock m_lockFaceCheck;
    std::mutex m_signalLock;  // guards m_signalCount; never held with another lock
    std::condition_variable m_signalWake;
    uint64_t m_signalCount = 0;
    std::list<DetectionRequest> m_listRequest;       // guarded by m_lockRequest
    std::list<DetectionRequest> m_listCacheRequest;  // guarded by m_lockRequest
    LinuxLock m_lockRequest;
    // Set before init, read by the workers without a lock.
    std::shared_ptr<DetectionEvents> m_detectionEvents;
    DetectionSettingsSource m_detectionSettings;
    // Request ids for the process run, from 1; requests are made on more than one thread.
    std::atomic<bool> m_accountReset{false};
    bool m_recordingHeld = false;  // core thread: set at a reset until the next sign-in
    bool m_wasSignedIn = false;    // core thread: the sign-in state at the last tick
    static std::atomic<uint64_t> s_nextRequestId;
    static std::atomic<int64_t> s_lastCloudRecordingPass;
};
