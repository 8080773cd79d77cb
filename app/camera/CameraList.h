#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "app/base/Camera.h"
#include "app/base/Hub.h"
#include "app/base/JSONObject.h"
#include "app/base/String.h"
#include "core/foundation/RepeatLimit.h"
#include "app/camera/CameraMoveCheck.h"
#include "app/camera/UpdateListener.h"

// The camera registry: one shared record per known camera, in insertion order, and the
// listeners told of every change, in registration order.
//
// Threads: every operation may be called from any thread and takes the registry's
// recursive lock. Listeners are called synchronously on the calling thread (see
// UpdateListener for which calls hold the lock). The monitors are threads of the registry.
// A listed record's fields are written only under the lock; read its texts while holding
// getLock() or from a copy made under it.
class CameraList {
public:
    using Cameras = std::list<std::shared_ptr<Camera>>;

    // The process's registry, made by the first call (safe when threads race on it) and
    // never destroyed. It reads this hub's id from Hub::getInstance().
    static CameraList* getInstance();

    // An empty registry that takes this hub's id from `hub`, which must outlive it. The hub
    // uses getInstance's; tests make registries of their own.
    // Starts no monitor.
    explicit CameraList(const Hub& hub);
    // Stops and joins the monitors it started (the process's registry is never destroyed).
    ~CameraList();
    CameraList(const CameraList&) = delete;
    CameraList& operator=(const CameraList&) = delete;

    // Appends a shared copy of `camera`, stamped now in `lastSeen`, and tells every listener's
    // onCameraAdded, unless a listed camera matches it: then nothing changes and the answer is
    // false. Two cameras with different non-zero ids never match; otherwise a camera matches
    // by the same non-zero id, the same non-empty MAC address or uuid while both identities
    // are "auto", or the same non-empty IP address where one of the two has id 0.
    // A camera known from discovery only (id 0) is not added while kDiscoveredLimit (or the
    // limit set) of them are listed; account cameras are always added and never pushed out.
    bool addCamera(const Camera& camera);

    static constexpr size_t kDefaultDiscoveredLimit = 256;
    static constexpr size_t kMaxDiscoveredLimit = 4096;
    // A stale pass dropping at least this many found cameras returns freed memory to the system.
    static constexpr int kTrimAfterGone = 16;
    void setDiscoveredLimit(size_t limit);
    // The limit the setting "discoveredCameraLimit" gives: 1 to kMaxDiscoveredLimit as it
    // stands; unset (0) the default; anything else the default, logged with the key. Pure
    // but for the log line.
    static size_t discoveredLimitFromSetting(int value);

    // Merges `camera` into every listed camera that matches it (the rule of addCamera).
    // When several matched, the first that was listed with id 0 is a duplicate: every
    // listener's onCameraRemoved is called with it and it leaves the list. True when a
    // merge changed a camera.
    bool updateCamera(const Camera& camera);

    // Merges `camera` into the listed record `listed`: the IP address (even to empty) and the
    // time of the merge in `lastSeen`. A discovery report (id 0) never moves an account camera
    // (id above 0) itself: the new address goes to the move check (see useMoveCheck), which
    // moves the camera once it proved itself there. From a cloud record (id > 0) also
    // every non-zero number and non-empty text that differs, and the identity and event
    // where the listed ones are still "auto" (no change notice for those). `privateIp`,
    // `eventMode` and `online` are never merged. When something changed, every listener's
    // onCameraUpdated is called with `listed`, under the lock. True when something changed.
    bool mergeCamera(const Camera& camera, const std::shared_ptr<Camera>& listed);

    // Whether a listed camera has this id (never for 0), this non-empty MAC address, uuid
    // or IP address (exact, case-sensitive).
    bool hasCameraId(int id);
    bool hasCameraMac(const String& mac);
    bool hasCameraUuid(const String& uuid);
    bool hasCameraIp(const String& ip);

    // A copy of the list of shared records, made under the lock.
    Cameras getCameras();
    // A copy of the first listed camera with this id; for 0 or an id not listed, the
    // not-found record (`isNull`).
    Camera getCamera(int id);
    // Removes every listed camera with this id, each announced by onCameraRemoved first.
    // True when one was removed.
    bool removeCamera(int id);

    // The stale-camera monitor: every 20 s, staleCameraPass. The camera engine starts it
    // (the hub makes the engine at its start), not the first use of the registry: a
    // registry reached by the shell's tests must not start a thread on their clock.
    void startStaleMonitor();
    // Drops every camera known only from discovery (id 0) whose last report is more than
    // 90 s old (or that was never reported again since it was added), announced first.
    void staleCameraPass();
    // The event monitor: every 19 s, pullEventPass. The camera engine starts it once;
    // later calls do nothing.
    void startEventMonitor();
    // Asks the ONVIF service for the event subscription of every account camera (id above
    // 0) whose `eventMode` is 0; the service starts one only where none runs.
    void pullEventPass();

    // Account cameras follow a discovery answer naming them at a new address only once they
    // proved themselves there through `identify` (CameraMoveCheck). Without a check such
    // answers are ignored. The hub's engine installs the ONVIF check.
    void useMoveCheck(CameraMoveCheck::Identify identify);
    // Moves account camera `id` from `from` to `to` when it is still listed at `from`,
    // announced by onCameraUpdated. True when it moved. The move check's worker calls it.
    bool moveCamera(int id, const String& from, const String& to);
    // The installed move check, null without one (tests).
    CameraMoveCheck* moveCheck() { return m_moveCheck.get(); }

    // Registers `listener` (not owned) and returns the cameras listed at that moment, both
    // under the lock, so the listener neither misses nor doubles a camera.
    Cameras addListener(UpdateListener* listener);

    // An event for the registry and its listeners. "CAMERA_ADD" and "CAMERA_EDIT" carry a
    // cloud camera record: a camera of another hub (non-zero hub id other than this hub's)
    // is ignored with no listener told; otherwise it is added, or updated when the registry
    // refuses it. "CAMERA_REMOVE" removes every camera with the payload's "id" when that is
    // above 0 (listeners' onCameraRemoved first). Then, for every type, each listener's
    // onCameraEvent gets the type and a copy of the payload, in registration order, on the
    // calling thread and without the registry's lock.
    void onEventBroadcast(const String& type, const JSONObject& payload);

    // The registry's lock, recursive; hold it while reading listed records' texts.
    std::recursive_mutex& getLock() { return m_lock; }

private:
    static bool matches(const Camera& camera, const Camera& listed);
    // Sleeps `ms` on the process clock in steps of at most a second; false when the
    // registry is stopping.
    bool pause(int ms);
    // Under the lock: tells the listeners and drops the record.
    void removeListed(const std::shared_ptr<Camera>& listed);

    // Under the lock: the move check's learning of an account camera's identity.
    void learnIdentity(const Camera& listed);
    // A discovered camera added, moved or gone: the same line at most once a minute.
    void logDiscovered(const std::string& line);

    const Hub& m_hub;
    std::unique_ptr<CameraMoveCheck> m_moveCheck;
    RepeatLimit m_logRepeats;
    size_t m_discoveredLimit = kDefaultDiscoveredLimit;
    std::recursive_mutex m_lock;
    Cameras m_cameras;
    std::list<UpdateListener*> m_listeners;
    std::atomic<bool> m_stopping{false};
    std::thread m_staleMonitor;
    std::thread m_eventMonitor;
};
