#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/base/Hub.h"
#include "app/base/JSONArray.h"
#include "app/base/JSONObject.h"
#include "app/base/String.h"
#include "app/camera/NewCameraPace.h"
#include "app/shell/CameraBroadcasts.h"
#include "app/camera/UpdateListener.h"
#include "net/bridge/WebSocketDelegate.h"

class Camera;
class CameraEngine;
class CameraList;
class TensorFlowAudioEngine;
class TensorFlowEngine;
struct ManualCameraTestInput;

// The application object: ties the hub core, the local web server and the camera
// registry together. It starts the hub, turns the core's messages into changes of the
// camera registry and of the hub record, and serves the local page. Made by the program
// entry on the main thread and never destroyed.
//
// Threads: start runs on the main thread; on_service_message on whichever thread the core
// sends from, nested within itself and concurrently; the page's commands on the web server's
// threads; the results of slow requests on the core thread or a network-layer thread; their
// time-outs on one worker (one pending per kind, re-armed by a newer request); the camera
// stream tests on a thread of their own, one manual and one ONVIF test at a time. `mutex` guards the
// hub status, the hub record and the pending-reply slots for short sections only: it is never
// held across a call to the camera registry or a message to the core (the registry's lock
// comes first, then `mutex`).
//
// The start-up thread creates the sound and object detectors, then serves the local web
// server for the life of the process.
class Velqon : public WebSocketDelegate, public UpdateListener {
public:
    static constexpr int HUB_STATUS_UNKNOWN = -1;
    static constexpr int HUB_STATUS_NOT_LINKED = 0;
    static constexpr int HUB_STATUS_LINKED = 1;
    static constexpr int HUB_STATUS_JUST_LINKED = 2;

    // The kinds of the page's requests that wait for a time-out, one pending of each.
    // The kinds of the page's requests that wait for a time-out, one pending of each; and the
    // held camera broadcasts' next send.
    enum class PageWait { linkAccount, addCamera, cameraBroadcasts };
    // At most one camera broadcast send to the pages this often (a discovery flood changes
    // the camera list far faster).
    static constexpr int kCameraBroadcastIntervalMs = 1000;

    // What the object reaches outside itself. The hub's own are defaultPorts(); tests
    // record. Every member must be set; the pointers must outlive the object.
    struct Ports {
        // Start steps 2 to 4, 5, 6, 7, 9 and 10.
        std::function<void(const String& folder)> makeDir;
        std::function<void(const String& filesPath)> startCore;
        // The detectors' model files, named by the settings the core has loaded.
        std::function<void()> loadModels;
        std::function<void(int milliseconds)> sleep;
        std::function<bool()> isLoggedIn;
        // How many account resets the core has made so far (AccountData::resetCount);
        // unset reads as none.
        std::function<uint64_t()> accountResets;
        std::function<void(Velqon& self)> becomeWebSocketDelegate;
        std::function<CameraEngine*()> cameraEngine;
        std::function<void(Velqon& self)> startStartupThread;
        // 1 when the port opened as the Z-Wave port.
        std::function<int(const String& port)> openZWavePort;
        std::function<void()> startZwave;
        // True while the Z-Wave port is open (not failed, the stick not pulled).
        std::function<bool()> zwavePortOpen;
        // The setting "zwavePortRetryMs" once the core has loaded the settings (0 when unset);
        // unset: none.
        std::function<int()> zwaveRetrySetting;
        // One ServiceMessage text to the core (JNA_send_message_to_service).
        std::function<void(const String& message)> sendToCore;
        // Runs `job` on a new detached thread (the camera stream tests, one of each kind at a
        // time). May throw std::system_error when no thread can be had.
        std::function<void(std::function<void()> job)> startThread;
        // Runs `job` `milliseconds` from now on the time-outs' one worker, unless `kind` is
        // armed again first: re-arming replaces the kind's pending job.
        std::function<void(PageWait kind, int milliseconds, std::function<void()> job)> armTimeout;
        // Runs `job` `milliseconds` from now on the time-outs' worker: the held camera
        // broadcasts' next send. Unset: every camera change is broadcast at once.
        std::function<void(int milliseconds, std::function<void()> job)> armBroadcast;
        // A page's signalling message (command 13), to the peer manager.
        std::function<void(const std::string& text, unsigned long long socketId)> onWebRTCEvent;
        // A page's websocket closed: its peer sessions end. May be empty.
        std::function<void(unsigned long long socketId)> onPageClosed;
        // The clock of the pending stream query's age; unset: the steady clock.
        std::function<std::chrono::steady_clock::time_point()> now;
        CameraList* cameras = nullptr;
        Hub* hub = nullptr;
    };
    static Ports defaultPorts();

    // The one object, made on the first call (the entry's, on the main thread, before any
    // other thread can reach it), on defaultPorts().
    static Velqon* getInstance();

    // An object of its own on `ports` (tests; the hub uses getInstance's).
    explicit Velqon(Ports ports);

    // Starts the hub, in order: the files folder `path` + "/hub-files/", the core on it,
    // 500 ms for the core to come up, the hub status from the account's linked state, the
    // websocket delegate, the camera engine, this object as a registry listener (the
    // cameras already listed are announced through onCameraAdded), the start-up thread,
    // and Z-Wave when `zwave` names a port (not empty, not "null") that opens. Main
    // thread, once.
    void start(const String& path, const String& listen, const String& zwave);

    // One message from the core. The first READY is answered with GET_CAMERA_LIST and
    // GET_LOGIN_INFO, whose answers arrive nested in this call; the other types change the
    // camera registry or the hub record. A text that is not a JSON object with "type", a
    // payload that is missing, null, not a JSON text or not of the kind the type carries,
    // and an unknown type change nothing. Never throws.
    void on_service_message(const String& message);

    // A page's message or its connection's close notice, on a web-server thread (several at
    // once). Every message makes the page known to the broadcasts; "closeSocket" forgets it;
    // command 13 goes to the peer manager; command 0 runs the named action. A message that is
    // not a JSON object, or a command whose members are of the wrong JSON kind, is dropped
    // without an answer. Never throws.
    void onWebSocketData(unsigned long long socketId, const void* data, int length) override;

    // The page's actions; each answers `socketId` itself or leaves it in its pending slot for
    // a later result (onCameraEvent) or time-out. Any thread.
    void getHubStatus(unsigned long long socketId);
    void getHubInfo(unsigned long long socketId);
    void linkAccount(const String& username, const String& password, const String& authCode,
                     unsigned long long socketId);
    // One stream query pending at a time: a newer one is answered busy while it waits.
    void getONVIFCameraStreams(const String& ip, int port, const String& username, const String& password,
                               unsigned long long socketId);
    void checkRTSPCameraVideoUrl(const String& username, const String& password, const String& ip, int port,
                                 const String& path, const String& subPath, int snapshotPort,
                                 const String& snapshotPath, unsigned long long socketId);
    // `cameraData` is a ServiceMessage object whose "payload" object names the camera; it goes
    // to the core as ONVIF_ADD_CAMERA whatever "type" it holds.
    void addCamera(JSONObject cameraData, unsigned long long socketId);

    // The registry's changes, broadcast to every page heard from, coalesced (CameraBroadcasts:
    // at most one send a kCameraBroadcastIntervalMs); on the registry's calling thread, under
    // its lock.
    void onCameraAdded(std::shared_ptr<Camera> camera) override;
    void onCameraUpdated(std::shared_ptr<Camera> camera) override;
    void onCameraRemoved(std::shared_ptr<Camera> camera) override;
    // The results of the pending requests: ONVIF_CAMERA_STREAMS, CAMERA_ADD and LINK_ACCOUNT
    // (other types are ignored). A result that finds no page waiting sends nothing. A
    // successful stream query starts the ONVIF stream test on its own thread.
    void onCameraEvent(String type, JSONObject payload) override;

    // One reply {"action","command":0,"error","result"} to the page `socketId`, or with 0 to
    // every page heard from. A page the web server no longer knows gets nothing. Any thread,
    // any lock held.
    static void sendWebSocketReply(unsigned long long socketId, const String& action, const String& error,
                                   const String& result);
    // Ends the pending stream query with `message`: an "onCameraChecking" notice, then the
    // failed "getONVIFCameraStreamsCallback", then the slot and pending camera texts are
    // cleared. Nothing when no query is pending. Any thread; takes `mutex`.
    void replyCameraStreamsFailure(const String& message);

    // The pending-reply slots (0: no page waits) and the pending camera texts, each read or
    // written under `mutex`. A caller that reads a slot, replies and clears it holds
    // getMutex() over the three steps, so a newer command cannot slip in between.
    std::recursive_mutex& getMutex() const { return mutex; }
    unsigned long long getCheckVideoUrlSocketId() const;
    void setCheckVideoUrlSocketId(unsigned long long socketId);
    unsigned long long getCameraStreamsSocketId() const;
    void setCameraStreamsSocketId(unsigned long long socketId);
    unsigned long long getAddCameraSocketId() const;
    unsigned long long getLinkAccountSocketId() const;
    String getPendingCameraIp() const;
    void setPendingCameraIp(const String& ip);
    String getPendingCameraUsername() const;
    void setPendingCameraUsername(const String& username);
    String getPendingCameraPassword() const;
    void setPendingCameraPassword(const String& password);

    // The slow requests' time-outs, armed through the ports (public for the tests that run
    // them inline). 45 s after the newest link request: the link failure unless answered.
    void linkAccountTimeout();
    // Look `look` (1 to 5, 3 s apart, the first 3 s after the newest addition of `round`)
    // for the added camera with a cloud id: found, or after the fifth, the add answer
    // unless answered; otherwise the camera list is asked for and the next look armed.
    void addCameraLook(unsigned round, int look);

    // The hub status, raised to HUB_STATUS_LINKED once the cloud announced this hub or the
    // hub record carries an account; never lowered. Any thread.
    int getHubStatus();
    String getFilesPath() const;

    // The object detector, or null while there is none (before the start-up thread made it,
    // or for good when the built-in image model is missing or does not load). Any thread;
    // the engine lives until the process ends.
    TensorFlowEngine* getObjectDetector() const { return objectDetector.load(std::memory_order_acquire); }
    // Stores a detector (or null); the caller keeps it alive as long as it is stored.
    void setObjectDetector(TensorFlowEngine* engine) { objectDetector.store(engine, std::memory_order_release); }
    // The sound detector, or null while there is none (as the object detector). Any thread.
    TensorFlowAudioEngine* getSoundDetector() const { return soundDetector.load(std::memory_order_acquire); }
    // Stores a sound detector (or null); the caller keeps it alive as long as it is stored.
    void setSoundDetector(TensorFlowAudioEngine* engine) { soundDetector.store(engine, std::memory_order_release); }
    // The start-up thread's step for the sound detector: unless one is held, creates the one
    // engine from the built-in sound model and class names, logging through the core's `log`,
    // and stores it. Without a model that loads nothing is stored.
    void createSoundDetector();
    // The start-up thread's step for the object detector: unless one is held, creates the one
    // engine from the built-in image model and labels, logging through the core's `log`,
    // switches person, vehicle and animal detection on and preview drawing off, then stores
    // it. Without a model that loads nothing is stored. No thread count is set.
    void createObjectDetector();

    // The start-up thread's body (public for tests): creates the sound and object detectors,
    // then serves the local web server at the listen address; never returns while it serves.
    // The object must be the web server's delegate already.
    void startupThread();
    // The Z-Wave port's watcher, every kZWaveRetryMs while the hub runs (a thread of its own
    // from start when a port is named): a port that is not open (it failed at start, or the
    // stick was pulled) is opened again, and once it opens the library is started on it again.
    // The setting "zwavePortRetryMs" may shorten the wait (tests), to no less than 100 ms.
    static constexpr int kZWaveRetryMs = 5000;
    static int zwaveRetryMs(int setting);
    void watchZWavePort(const String& port);

    Velqon(const Velqon&) = delete;
    Velqon& operator=(const Velqon&) = delete;

private:
    // The hub status object of the page: "hub_id" 0, "hub_name", "account_id", "hub_status".
    JSONObject hubStatusObject();
    String hubName() const;
    void broadcastCamera(CameraBroadcasts::Change change, const std::shared_ptr<Camera>& camera);
    void onCameraStreams(JSONObject payload);
    // Starts the installed stream test on its own thread; without one, logs and starts none.
    void startManualTest(const ManualCameraTestInput& input);
    void startOnvifTest(const MYJson::Value& cameraData);
    // Runs `job` on a thread of its own unless `running` is set; clears it when the job ends.
    // A request that finds a test running starts none: its page, holding the slot now,
    // receives the running test's answers.
    void startOneAtATime(std::atomic<bool>& running, const char* what, std::function<void()> job);
    // Arms the next add-camera look of `round` unless a newer addition started; under `mutex`.
    void armAddCameraLook(unsigned round, int look);
    void sendToCore(const char* type);
    // A discovered camera: merged into the listed ones it matches, or added.
    void addOrUpdate(const Camera& camera, bool listed);
    NewCameraPace newCameraPace;
    void onCameraList(JSONObject payload);
    void onEventBroadcast(JSONObject payload);
    // "hub add" and "hub edit"; under `mutex`.
    void takeHub(JSONObject info);

    Ports ports;
    CameraBroadcasts cameraBroadcasts;
    mutable std::recursive_mutex mutex;
    int hubStatus = HUB_STATUS_UNKNOWN;
    uint64_t seenAccountResets = 0;  // under mutex
    String listenAddress;
    String filesPath;
    String zwavePort;
    CameraEngine* cameraEngine = nullptr;
    std::atomic<TensorFlowEngine*> objectDetector{nullptr};
    std::atomic<TensorFlowAudioEngine*> soundDetector{nullptr};
    std::atomic<bool> manualTestRunning{false};
    std::atomic<bool> onvifTestRunning{false};

    // The pending-reply slots, under `mutex`.
    unsigned long long linkAccountSocketId = 0;
    unsigned long long cameraStreamsSocketId = 0;
    unsigned long long checkVideoUrlSocketId = 0;
    unsigned long long addCameraSocketId = 0;
    // Counts the additions sent to the core; the looks of an older one stop.
    unsigned addCameraRound = 0;
    // When the pending stream query was asked for.
    std::chrono::steady_clock::time_point cameraStreamsSince;
    String pendingCameraIp;
    String pendingCameraUsername;
    String pendingCameraPassword;
};
