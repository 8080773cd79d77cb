/*
 * Holds the known cameras, the account's (id above 0) and those merely discovered (id 0), and
 * tells listeners of changes. Cloud broadcasts enter through onEventBroadcast: addCamera lists a
 * record that matches nothing, and updateCamera merges one that does. Two monitor threads drop
 * silent discovered cameras and ask again for ONVIF events, while the move check's worker calls
 * moveCamera. m_lock guards list, listeners and records; it is recursive because these methods
 * call one another, and listeners may call back, with it held. removeListed, learnIdentity and
 * logDiscovered expect the caller to hold it.
 */
#include "app/camera/CameraList.h"

#include <malloc.h>

#include <algorithm>
#include <vector>

#include "app/base/Log.h"
#include "app/base/System.h"
#include "app/camera/OnvifService.h"
#include "core/foundation/Log.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Walks go over copies: a listener may call the registry back on the same thread and add
// or remove cameras or listeners while a walk is under way.
template <typename List>
std::vector<typename List::value_type> copyOf(const List& list) {
    // For the camera list this copies shared pointers, so a record removed during the walk stays
    // alive until the walk ends.
    return {list.begin(), list.end()};
}

// Two empty texts are not the same: otherwise two cameras without a MAC address would count as
// one.
bool sameText(const String& a, const String& b) { return a.isNotEmpty() && a == b; }

// A non-zero number or non-empty text that differs replaces the listed one.
template <typename T>
bool takeNumber(T value, T& listed) {
    // With 554 listed, an incoming 0 keeps 554 and answers false, while 8554 replaces it and
    // answers true.
    if (value == 0 || value == listed) return false;
    listed = value;
    return true;
}

bool takeText(const String& value, String& listed) {
    // An empty text leaves the listed one, so a record that lacks a member erases nothing.
    if (value.isEmpty() || value == listed) return false;
    listed = value;
    return true;
}

}  // namespace

CameraList* CameraList::getInstance() {
    // A function-local static: the core thread, network threads and camera workers may make
    // the first call together.
    static CameraList* const instance = new CameraList(*Hub::getInstance());
    return instance;
}

CameraList::CameraList(const Hub& hub) : m_hub(hub) {}

CameraList::~CameraList() {
    // First: its worker may be moving a camera of this registry.
    m_moveCheck.reset();
    // Set before the joins: pause() sees it and answers false, which ends both monitor loops. A
    // join may still wait for one sleep step of up to a second or for a pass under way.
    m_stopping = true;
    if (m_staleMonitor.joinable()) m_staleMonitor.join();
    if (m_eventMonitor.joinable()) m_eventMonitor.join();
}

// Waits `ms` in steps of at most one second, looking at m_stopping before each, since a sleep
// under way cannot be cut short. True when the time has passed, false when the registry is being
// destroyed.
bool CameraList::pause(int ms) {
    const int64_t deadline = System::currentTimeMillis() + ms;
    for (;;) {
        if (m_stopping) return false;
        const int64_t left = deadline - System::currentTimeMillis();
        if (left <= 0) return true;
        System::sleep(static_cast<int>(left < 1000 ? left : 1000));
    }
}

void CameraList::startStaleMonitor() {
    Guard guard(m_lock);
    // A second call must stop here: assigning to a std::thread that is still joinable terminates
    // the process.
    if (m_staleMonitor.joinable()) return;
    m_staleMonitor = std::thread([this] {
        while (pause(20000)) staleCameraPass();
    });
}

void CameraList::staleCameraPass() {
    // Counted under the lock but used after it is released, so the trim does not hold up the
    // registry.
    int gone = 0;
    {
        Guard guard(m_lock);
        const int64_t now = System::currentTimeMillis();
        for (const std::shared_ptr<Camera>& listed : copyOf(m_cameras)) {
            // Account cameras stay however long they are silent. A discovered one last reported
            // exactly 90000 ms ago stays too; at 90001 it goes, and with 20 s between passes that
            // comes some 90 to 110 s after its last report.
            if (listed->id != 0 || now - listed->lastSeen <= 90000) continue;
            logDiscovered("found camera " + listed->brand.str() + " at " + listed->ip_address.str() +
                          " gone: not reported for 90 s");
            removeListed(listed);
            ++gone;
        }
    }
    // A flood of found cameras has ended: hand the memory it took back to the system rather
    // than leave it in the allocator's free lists for good.
    if (gone >= kTrimAfterGone) malloc_trim(0);
}

void CameraList::startEventMonitor() {
    Log::d("CameraList", "startEventMonitor()");
    Guard guard(m_lock);
    if (m_eventMonitor.joinable()) return;
    m_eventMonitor = std::thread([this] {
        for (;;) {
            Log::d("CameraList", "startEventMonitor 1");
            // Waits before the first pass; a new account camera need not wait for it, as
            // CameraEngine::onCameraAdded asks for its events at once.
            if (!pause(19000)) return;
            Log::d("CameraList", "startEventMonitor 2");
            pullEventPass();
            Log::d("CameraList", "startEventMonitor 3");
        }
    });
}

void CameraList::pullEventPass() {
    Guard guard(m_lock);
    for (const std::shared_ptr<Camera>& listed : copyOf(m_cameras)) {
        const Camera& camera = *listed;
        // A camera that CameraEngine::onCameraEvent switched to image mode drops out here from the
        // next pass on.
        if (camera.id <= 0 || camera.eventMode != Camera::kEventModeOnvif) continue;
        OnvifService::getInstance()->startPullEvents(camera.id, camera.uuid.str(), camera.ip_address.str(),
                                                     camera.http_port, camera.username.str(), camera.password.str());
    }
}

// Decides whether two records mean one camera, strongest evidence first: the id, then MAC address
// or uuid, then the address. Ids 7 and 8 behind one address stay two cameras; id 7 and a
// discovered record (id 0) at that address are one.
bool CameraList::matches(const Camera& camera, const Camera& listed) {
    if (camera.id != 0 && camera.id == listed.id) return true;
    // Two account cameras are never one, whatever they share (the channels of one recorder
    // share its address, often its MAC address and uuid too).
    if (camera.id != 0 && listed.id != 0) return false;
    // An identity other than "auto" on either side switches off matching by MAC address and uuid;
    // id and address still count.
    if (camera.identity == "auto" && listed.identity == "auto" &&
        (sameText(camera.mac_address, listed.mac_address) || sameText(camera.uuid, listed.uuid)))
        return true;
    // An address is the same camera only where one side is known from discovery alone.
    return (camera.id == 0 || listed.id == 0) && sameText(camera.ip_address, listed.ip_address);
}

// Installs the check that must approve a new address for an account camera. Its callback runs
// moveCamera, which takes the lock itself.
void CameraList::useMoveCheck(CameraMoveCheck::Identify identify) {
    Guard guard(m_lock);
    m_moveCheck = std::make_unique<CameraMoveCheck>(
        std::move(identify), [this](int id, const std::string& from, const std::string& to) {
            moveCamera(id, from, to);
        });
    // addCamera could teach the check nothing before it existed, so cameras listed earlier are
    // learned now.
    for (const std::shared_ptr<Camera>& listed : m_cameras) learnIdentity(*listed);
}

size_t CameraList::discoveredLimitFromSetting(int value) {
    // The sign is tested before the cast, as a negative number would turn into a huge size_t. A
    // setting of 0 takes the default without a log line.
    if (value > 0 && static_cast<size_t>(value) <= kMaxDiscoveredLimit) return static_cast<size_t>(value);
    if (value != 0)
        log("setting discoveredCameraLimit %d is not 1 to %zu; %zu is used", value, kMaxDiscoveredLimit,
            kDefaultDiscoveredLimit);
    return kDefaultDiscoveredLimit;
}

// Applies to later additions: lowering the limit removes no camera already listed.
void CameraList::setDiscoveredLimit(size_t limit) {
    Guard guard(m_lock);
    m_discoveredLimit = limit;
}

void CameraList::logDiscovered(const std::string& line) {
    int heldBack = 0;
    // Lines held back as repeats are counted, and the count is added to the next one let through.
    // The line goes in as a "%s" argument because it can hold a brand text reported by a device.
    if (m_logRepeats.pass(line, &heldBack)) log("%s", RepeatLimit::withCount(line, heldBack).c_str());
}

void CameraList::learnIdentity(const Camera& listed) {
    // Does nothing for a discovered camera or one without an address: there is no account login to
    // check, or nowhere to ask.
    if (m_moveCheck && listed.id > 0 && listed.ip_address.isNotEmpty())
        m_moveCheck->learn(listed.id, listed.ip_address.str(), listed.http_port,
                           {listed.username.str(), listed.password.str()});
}

bool CameraList::moveCamera(int id, const String& from, const String& to) {
    Guard guard(m_lock);
    for (const std::shared_ptr<Camera>& listed : copyOf(m_cameras)) {
        // The address must still be the one the check started from. If the account changed it from
        // A to C meanwhile, a late proof for a move from A to B finds no match and is dropped.
        if (listed->id != id || listed->ip_address != from || id <= 0) continue;
        listed->ip_address = to;
        listed->lastSeen = System::currentTimeMillis();
        for (UpdateListener* listener : copyOf(m_listeners)) listener->onCameraUpdated(listed);
        return true;
    }
    return false;
}

// Answers false both when the camera matches a listed one and when the limit refuses it; in the
// second case an updateCamera that follows finds nothing to merge.
bool CameraList::addCamera(const Camera& camera) {
    Guard guard(m_lock);
    for (const std::shared_ptr<Camera>& listed : m_cameras) {
        if (matches(camera, *listed)) return false;
    }
    if (camera.id == 0) {
        // The limit counts discovered cameras alone. With a limit of 2 and two of them listed, a
        // third is refused, but an account camera still gets in.
        const auto discovered = std::count_if(m_cameras.begin(), m_cameras.end(),
                                              [](const std::shared_ptr<Camera>& c) { return c->id == 0; });
        if (static_cast<size_t>(discovered) >= m_discoveredLimit) {
            logDiscovered("found camera at " + camera.ip_address.str() + " not listed: " +
                          std::to_string(m_discoveredLimit) + " found cameras are listed");
            return false;
        }
    }
    auto added = std::make_shared<Camera>(camera);
    // Reported now: a stale pass before its second report must not drop it.
    added->lastSeen = System::currentTimeMillis();
    // Listed before the listeners hear of it, so one that calls back finds the camera.
    m_cameras.push_back(added);
    learnIdentity(*added);
    if (added->id == 0) logDiscovered("found camera " + added->brand.str() + " at " + added->ip_address.str());
    for (UpdateListener* listener : copyOf(m_listeners)) listener->onCameraAdded(added);
    return true;
}

// Merges the record into each listed camera it matches, then folds a double entry into one. True
// when a merge changed something; removing the duplicate does not count.
bool CameraList::updateCamera(const Camera& camera) {
    Guard guard(m_lock);
    bool changed = false;
    int matched = 0;
    std::shared_ptr<Camera> duplicate;
    for (const std::shared_ptr<Camera>& listed : copyOf(m_cameras)) {
        if (!matches(camera, *listed)) continue;
        ++matched;
        // Chosen by the id it was listed with: a cloud record would otherwise give the
        // duplicate its id and leave two records of one camera.
        const bool listedWithoutId = listed->id == 0;
        if (mergeCamera(camera, listed)) changed = true;
        if (listedWithoutId && !duplicate) duplicate = listed;
    }
    // Say the account's camera 7 is listed and so is a discovered record at another address with
    // the same uuid. A cloud record for 7 matches both, and the one that had id 0 goes. A lone
    // match is kept even if it had no id: it has just become the account camera.
    if (matched > 1 && duplicate) {
        log("updateCamera11 onCameraRemoved ");
        removeListed(duplicate);
    }
    return changed;
}

bool CameraList::mergeCamera(const Camera& camera, const std::shared_ptr<Camera>& listed) {
    Guard guard(m_lock);
    Camera& into = *listed;
    // Set even when nothing differs: this is what keeps a discovered camera that goes on reporting
    // from the stale pass.
    into.lastSeen = System::currentTimeMillis();
    const int32_t idBefore = into.id;
    bool changed = false;
    bool addressChanged = false;
    if (camera.ip_address != into.ip_address) {
        // A discovery record may not move an account camera by itself: the address stays, and
        // moveCamera changes it later if the check succeeds. In the other cases the new address is
        // taken at once.
        if (camera.id == 0 && into.id > 0) {
            // A discovery answer proves nothing: the camera moves once it proved itself there.
            if (m_moveCheck && camera.ip_address.isNotEmpty())
                m_moveCheck->check(into.id, into.ip_address.str(), into.http_port, camera.ip_address.str(),
                                   camera.http_port > 0 ? camera.http_port : into.http_port,
                                   {into.username.str(), into.password.str()});
        } else {
            if (into.id == 0 && camera.id == 0)
                logDiscovered("found camera " + into.brand.str() + " at " + into.ip_address.str() + " now at " +
                              camera.ip_address.str());
            into.ip_address = camera.ip_address;
            changed = addressChanged = true;
        }
    }
    // A discovery record stops here, having touched at most the address and lastSeen; the fields
    // below follow the account.
    if (camera.id > 0) {
        // `|=` runs each call, where `||` would skip the rest after the first change. This first
        // one also turns a discovered camera into an account one.
        changed |= takeNumber(camera.id, into.id);
        changed |= takeNumber(camera.hub_id, into.hub_id);
        changed |= takeNumber(camera.http_port, into.http_port);
        changed |= takeNumber(camera.rtsp_port, into.rtsp_port);
        changed |= takeNumber(camera.snapshot_port, into.snapshot_port);
        changed |= takeText(camera.name, into.name);
        changed |= takeText(camera.username, into.username);
        changed |= takeText(camera.password, into.password);
        changed |= takeText(camera.uuid, into.uuid);
        changed |= takeText(camera.brand, into.brand);
        changed |= takeText(camera.hardware, into.hardware);
        changed |= takeText(camera.mac_address, into.mac_address);
        changed |= takeText(camera.video_protocol, into.video_protocol);
        changed |= takeText(camera.videoPath, into.videoPath);
        changed |= takeText(camera.video_url, into.video_url);
        changed |= takeText(camera.snapshotPath, into.snapshotPath);
        // The owner's setting as the account has it now, also when turned off.
        if (camera.allowBasicAuth != into.allowBasicAuth) {
            into.allowBasicAuth = camera.allowBasicAuth;
            changed = true;
        }
        // Settled once from "auto"; not a change the listeners hear of.
        if (into.identity == "auto") into.identity = camera.identity;
        if (into.event == "auto") into.event = camera.event;
    }
    // The account gave it a new address (or its id): learn who answers there.
    if (into.id > 0 && (addressChanged || idBefore != into.id)) learnIdentity(into);
    if (changed) {
        for (UpdateListener* listener : copyOf(m_listeners)) listener->onCameraUpdated(listed);
    }
    return changed;
}

// Listeners hear of the removal while the camera is still listed, and the engine stops its worker
// in that call. The list entry is then found by pointer, not by content.
void CameraList::removeListed(const std::shared_ptr<Camera>& listed) {
    for (UpdateListener* listener : copyOf(m_listeners)) listener->onCameraRemoved(listed);
    m_cameras.remove(listed);
}

bool CameraList::hasCameraId(int id) {
    Guard guard(m_lock);
    // Discovered cameras share id 0, so it identifies none of them.
    return id != 0 && std::any_of(m_cameras.begin(), m_cameras.end(),
                                  [id](const std::shared_ptr<Camera>& c) { return c->id == id; });
}

// As in the two look-ups below, sameText makes an empty argument match no camera, even one whose
// own text is empty.
bool CameraList::hasCameraMac(const String& mac) {
    Guard guard(m_lock);
    return std::any_of(m_cameras.begin(), m_cameras.end(),
                       [&mac](const std::shared_ptr<Camera>& c) { return sameText(c->mac_address, mac); });
}

bool CameraList::hasCameraUuid(const String& uuid) {
    Guard guard(m_lock);
    return std::any_of(m_cameras.begin(), m_cameras.end(),
                       [&uuid](const std::shared_ptr<Camera>& c) { return sameText(c->uuid, uuid); });
}

bool CameraList::hasCameraIp(const String& ip) {
    Guard guard(m_lock);
    return std::any_of(m_cameras.begin(), m_cameras.end(),
                       [&ip](const std::shared_ptr<Camera>& c) { return sameText(c->ip_address, ip); });
}

CameraList::Cameras CameraList::getCameras() {
    Guard guard(m_lock);
    // Copies the list but shares the records, so reading their texts still needs the lock.
    return m_cameras;
}

Camera CameraList::getCamera(int id) {
    Guard guard(m_lock);
    if (id != 0) {
        for (const std::shared_ptr<Camera>& listed : m_cameras) {
            // A copy made under the lock, which the caller can read without it.
            if (listed->id == id) return *listed;
        }
    }
    return Camera(false);
}

// An id of 0 would remove the discovered cameras together; onEventBroadcast passes ids above 0.
bool CameraList::removeCamera(int id) {
    Guard guard(m_lock);
    bool removed = false;
    for (const std::shared_ptr<Camera>& listed : copyOf(m_cameras)) {
        if (listed->id != id) continue;
        removeListed(listed);
        removed = true;
    }
    return removed;
}

// Registers and copies the list under one hold of the lock, so a camera is either in the answer or
// announced through onCameraAdded.
CameraList::Cameras CameraList::addListener(UpdateListener* listener) {
    Guard guard(m_lock);
    m_listeners.push_back(listener);
    return m_cameras;
}

// Applies a camera broadcast to the list under the lock, then passes it to the listeners after
// releasing it. A listener that needs the records takes the lock itself, as
// CameraEngine::onCameraEvent does.
void CameraList::onEventBroadcast(const String& type, const JSONObject& payload) {
    Log::d("", type);
    std::vector<UpdateListener*> listeners;
    {
        Guard guard(m_lock);
        if (type == "CAMERA_ADD" || type == "CAMERA_EDIT") {
            const Camera camera(payload);
            const auto thisHub = static_cast<uint32_t>(m_hub.hubId.load());
            // A record naming another hub ends the call, and the listeners do not hear of it. One
            // with hub_id 0 names no hub and is accepted.
            if (camera.hub_id != 0 && camera.hub_id != thisHub) return;
            // Add and edit are handled alike, so an edit of an unlisted camera adds it and a
            // repeated add updates it.
            if (!addCamera(camera)) updateCamera(camera);
        } else if (type == "CAMERA_REMOVE") {
            // Copied because getInt may insert the member and so cannot run on the const payload.
            const int id = JSONObject(payload).getInt("id");
            if (id > 0) removeCamera(id);
        }
        listeners = copyOf(m_listeners);
    }
    for (UpdateListener* listener : listeners) listener->onCameraEvent(type, payload);
}
