/*
 * Keeps a snapshot worker for each account camera by listening to the registry. The constructor
 * registers and replays the cameras already listed; from then on the added, updated and removed
 * calls start, replace and stop workers, and ONVIF events reach the worker of the camera they
 * name. m_workers is used under the registry's recursive lock, which a slot can take again when
 * the registry calls it with the lock held. The map is keyed by the shared record's pointer, so
 * edits to a record's fields do not disturb its order.
 */
#include "app/camera/CameraEngine.h"

#include <mutex>

#include "app/base/Log.h"
#include "app/base/System.h"
#include "app/camera/CameraList.h"
#include "app/camera/OnvifService.h"
#include "core/foundation/UserDefault.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Function-local statics, made on first use, so setPort works even during static initialisation.
std::mutex& portMutex() {
    static std::mutex mutex;
    return mutex;
}

CameraPort& installedPort() {
    static CameraPort port;
    return port;
}

}  // namespace

// getInstance copies the port once, when it makes the engine; a later call does not reach that
// engine.
void CameraEngine::setPort(CameraPort port) {
    std::lock_guard<std::mutex> guard(portMutex());
    installedPort() = std::move(port);
}

CameraEngine* CameraEngine::getInstance() {
    static CameraEngine* const instance = [] {
        CameraPort port;
        {
            std::lock_guard<std::mutex> guard(portMutex());
            port = installedPort();
        }
        // The hub's account cameras follow a discovery answer only after an ONVIF proof.
        CameraList::getInstance()->useMoveCheck(CameraMoveCheck::onvifIdentity);
        CameraList::getInstance()->setDiscoveredLimit(CameraList::discoveredLimitFromSetting(
            UserDefault::getInstance()->getIntegerForKey("discoveredCameraLimit")));
        return new CameraEngine(*CameraList::getInstance(), std::move(port));
    }();
    return instance;
}

CameraEngine::CameraEngine(CameraList& list, CameraPort port, bool startEventMonitor)
    : m_list(list), m_port(std::move(port)) {
    if (startEventMonitor) {
        m_list.startStaleMonitor();
        m_list.startEventMonitor();
    }
    // Replayed under the lock, so no change slips between the copy and the replay.
    Guard guard(m_list.getLock());
    for (const std::shared_ptr<Camera>& camera : m_list.addListener(this)) onCameraAdded(camera);
}

CameraEngine::~CameraEngine() {
    Guard guard(m_list.getLock());
    m_workers.clear();
}

void CameraEngine::askForEvents(const Camera& camera) {
    // In image mode motion comes from snapshots, so no subscription is asked for.
    // CameraList::pullEventPass applies the same test when it asks again.
    if (camera.eventMode != Camera::kEventModeOnvif) return;
    OnvifService::getInstance()->startPullEvents(camera.id, camera.uuid.str(), camera.ip_address.str(),
                                                 camera.http_port, camera.username.str(), camera.password.str());
}

void CameraEngine::onCameraAdded(std::shared_ptr<Camera> camera) {
    Guard guard(m_list.getLock());
    // A discovered camera (id 0) gets no worker until the cloud gives it an id.
    if (camera->id <= 0) return;
    auto worker = std::make_shared<SnapshotWorker>(camera, m_list, m_port);
    std::shared_ptr<SnapshotWorker> old = std::exchange(m_workers[camera], worker);
    old.reset();  // stops and joins the one it replaces
    Log::d("CameraEngine", "JNA_start_pull_events: start");
    askForEvents(*camera);
    Log::d("CameraEngine", "JNA_start_pull_events: end");
}

void CameraEngine::onCameraUpdated(std::shared_ptr<Camera> camera) {
    Guard guard(m_list.getLock());
    auto found = m_workers.find(camera);
    // Reached when a merge turned a discovered camera into an account one: its id went from 0 to,
    // say, 7, and onCameraAdded, which had passed it over, now makes its first worker.
    if (found == m_workers.end()) {
        onCameraAdded(camera);
        return;
    }
    // The new worker starts from what the record says, so an edit of an online camera
    // sends no second online event.
    auto worker = std::make_shared<SnapshotWorker>(camera, m_list, m_port, camera->online == 1);
    std::shared_ptr<SnapshotWorker> old = std::exchange(found->second, worker);
    old.reset();
    askForEvents(*camera);
}

void CameraEngine::onCameraRemoved(std::shared_ptr<Camera> camera) {
    Guard guard(m_list.getLock());
    auto found = m_workers.find(camera);
    if (found == m_workers.end()) return;
    // This reference keeps the worker alive past the erase, so it is told to stop first, the
    // subscription ends next, and the release comes last.
    std::shared_ptr<SnapshotWorker> worker = found->second;
    worker->running = false;
    m_workers.erase(found);
    OnvifService::getInstance()->stopPullEvents(camera->id, camera->uuid.str());
    worker.reset();
}

void CameraEngine::onCameraEvent(String type, JSONObject payload) {
    const bool event = type == "ONVIF_CAMERA_EVENT";
    const bool failed = type == "ONVIF_CAMERA_EVENT_FAILED";
    if (!event && !failed) return;
    Log::d("CameraEngine", String("motion-log ") + type + ": " + payload.toString());
    const int id = payload.getInt("id");
    // Reached without the list's lock: taken here to read and write the records.
    Guard guard(m_list.getLock());
    // A payload without "id" reads 0 and matches nothing, since workers are made for ids above 0.
    for (auto& [camera, worker] : m_workers) {
        if (camera->id != id) continue;
        if (event) {
            // A failed subscription switches an "auto" camera to snapshots just while it is
            // online. An offline one stays in ONVIF mode, so pullEventPass goes on asking for its
            // events.
            worker->lastMotionTime = System::currentTimeMillis();
        } else if (camera->event == "auto" && camera->online == 1) {
            camera->eventMode = Camera::kEventModeImage;
        }
    }
}

std::shared_ptr<SnapshotWorker> CameraEngine::workerOf(const std::shared_ptr<Camera>& camera) {
    Guard guard(m_list.getLock());
    auto found = m_workers.find(camera);
    return found == m_workers.end() ? nullptr : found->second;
}
