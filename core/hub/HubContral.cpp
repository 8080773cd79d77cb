/*
 * Runs the hub's cameras from a periodic tick and from frames of the cloud link. The tick,
 * update(), reaps ended stream clients, caches snapshots, advances the face-check window, ages
 * alarms and keeps the recorders going; onServerFrameEvent starts and stops viewers' streams,
 * drives the siren and passes on upload credentials. Detection requests go from a small cache into
 * a queue that workers poll, and two neighbouring answers that differ become a motion push. Client
 * tables, requests, face-check state and alarms have separate locks, and clients are stopped and
 * released outside the table lock.
 */
#include "core/hub/HubContral.h"

#include <iterator>
#include <optional>
#include <utility>

#include "core/account/AccountData.h"
#include "core/account/CameraData.h"
#include "core/account/CameraRecord.h"
#include "core/account/HubData.h"
#include "core/account/LoginStep.h"
#include "core/account/SignInPort.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"
#include "core/foundation/ScopedLock.h"
#include "core/foundation/SystemClock.h"
#include "core/hub/RelayStreamAddress.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/LocalStorageServer.h"
#include "core/stream/AudioController.h"
#include "core/stream/CameraServer.h"
#include "core/stream/EncryptVideoClient.h"
#include "core/stream/LocalRecordingClient.h"
#include "core/stream/PeerSender.h"
#include "core/stream/RecordingClient.h"

namespace {

constexpr int kCameraBufferBytes = 0x200000;

// What the start root installs for the whole process. A controller copies these members in its
// constructor, so a later install reaches only controllers made after it.
struct InstalledFactory {
    std::mutex lock;
    std::shared_ptr<DetectionWorkerFactory> factory;
    std::shared_ptr<DetectionEvents> events;
    HubContral::CameraUrlSource urlSource;
};

// Built at the first call, so an install made during static initialisation of another source file
// finds it ready.
InstalledFactory& installedFactory() {
    static InstalledFactory installed;
    return installed;
}

// A copy of one installed member, taken under the lock.
template <typename Value>
Value installed(Value InstalledFactory::*member) {
    InstalledFactory& all = installedFactory();
    std::lock_guard<std::mutex> lock(all.lock);
    // The copy is finished before the guard goes, so a setter on another thread cannot replace the
    // member halfway through it.
    return all.*member;
}

std::shared_ptr<DetectionWorkerFactory> currentFactory() { return installed(&InstalledFactory::factory); }

std::shared_ptr<DetectionEvents> currentEvents() { return installed(&InstalledFactory::events); }

HubContral::CameraUrlSource currentUrlSource() { return installed(&InstalledFactory::urlSource); }

// Requests are made only from 2018-01-01 00:00:00 UTC on: before that the clock is unset.
constexpr int64_t kEarliestRequestTime = 1514764800;
// Snapshots kept ready for a motion check. pushMotionImage takes the older one, so the first
// picture queued dates from shortly before the check began.
constexpr size_t kCachedRequests = 2;
// Both limits count the same queue, including requests that are with a worker or already answered.
// With three entries in it a face picture is refused while motion pictures still go in, up to six.
constexpr size_t kMotionQueueLimit = 6;
constexpr size_t kFaceQueueLimit = 3;
// The move threshold is the 32-bit 0.02 compared in 64-bit arithmetic (0.019999999552965164).
constexpr double kMoveThreshold = static_cast<double>(0.02f);

// Compared letter for letter with an object's "class". The order matters too: checkMotionAll stops
// at the first label that shows motion, and that label is the one pushed.
const char* const kPersonLabels[] = {"person"};
const char* const kVehicleLabels[] = {"car", "truck", "bus", "motorcycle", "bicycle"};
const char* const kAnimalLabels[] = {"dog", "cat", "horse", "sheep", "cow", "bear", "bird"};

// An answer's JSON; null for an empty text or one that is not JSON.
MYJson::Value parseAnswer(const std::string& text) {
    MYJson::Value root;
    // A fresh null value is returned in place of root, so nothing a failed parse may have left
    // there reaches the comparison.
    if (text.empty() || !jsonParse(text, root)) return MYJson::Value();
    return root;
}

// The objects of one label in an answer, in their order, and their best score.
struct LabelObjects {
    // Pointers into the parsed answer, not copies: the answer must stay alive and unchanged as
    // long as they are used.
    std::vector<const MYJson::Value*> objects;
    float bestScore = 0.0f;
};

// An answer without an "objects" array gives an empty result, the same as a scene with nothing of
// this label.
LabelObjects objectsOf(const MYJson::Value& answer, const std::string& label) {
    LabelObjects found;
    const MYJson::Value& objects = JsonRead::member(answer, "objects");
    if (!objects.isArray()) return found;
    for (MYJson::ArrayIndex i = 0; i < objects.size(); ++i) {
        const MYJson::Value& object = objects[i];
        if (!object.isObject() || JsonRead::readString(object, "class") != label) continue;
        found.objects.push_back(&object);
        const float score = static_cast<float>(JsonRead::readDouble(object, "score"));
        // Starts from 0, so objects without a positive score still count in the list but leave the
        // best score at 0.
        if (score > found.bestScore) found.bestScore = score;
    }
    return found;
}

// A box of at least four numbers; anything else is no box.
bool hasBox(const MYJson::Value& object) {
    const MYJson::Value& box = JsonRead::member(object, "bounding");
    return box.isArray() && box.size() >= 4;
}

// True when one of the four box numbers differs by more than the threshold in either direction:
// 0.50 against 0.53 is a move, 0.50 against 0.51 is not. Both objects must have passed hasBox,
// since four elements are read without a check.
bool boxMoved(const MYJson::Value& earlier, const MYJson::Value& later) {
    const MYJson::Value& a = JsonRead::member(earlier, "bounding");
    const MYJson::Value& b = JsonRead::member(later, "bounding");
    for (MYJson::ArrayIndex i = 0; i < 4; ++i) {
        const double x = JsonRead::readDouble(a[i]);
        const double y = JsonRead::readDouble(b[i]);
        if (x - y > kMoveThreshold || y - x > kMoveThreshold) return true;
    }
    return false;
}

// The tick's timings: the recording pass every 2.0 s (1.0 s after the local recorder is
// made), the cloud part at most every 10 s, an alarm lives 3.0 s after its last event, the
// audio player returns to capture mode after 10 s idle (15 s after talk-back ended).
constexpr float kRecordPassSeconds = 2.0f;
constexpr float kRecordPassAfterRecorderSeconds = 1.0f;
constexpr int64_t kCloudPassSeconds = 10;
constexpr float kAlarmSeconds = 3.0f;
constexpr float kAudioIdleSeconds = 10.0f;
constexpr float kTalkBackEndSeconds = 15.0f;
// These three are compared with AudioController::getCurStatus and given to setCurStatus, so they
// must stay equal to that class's own status numbers.
constexpr int kAudioIdle = 0;
constexpr int kAudioTalkBack = 1;
constexpr int kAudioCapture = 2;

// The camera commands of a 0x53 request, and the arm states of a security broadcast: 9 the
// alarm is raised, 99 leaves it as it is, anything else ends it.
constexpr int32_t kCommandPlay = 1;
constexpr int32_t kCommandKeepAlive = 2;
constexpr int32_t kCommandStop = 3;
constexpr int32_t kArmAlarm = 9;
constexpr int32_t kArmUnchanged = 99;
// The siren: the sound file, its plays, the pause between them and how long it may sound.
constexpr const char* kSirenSound = "warning.aac";
constexpr int kSirenPlays = 45;
constexpr int kSirenPauseMicros = 0;
constexpr float kSirenSeconds = 180.0f;

}  // namespace

// The constructors chain into the last one, which also copies the installed event sink and URL
// source. Whatever the start root wants this controller to use must therefore be installed before
// the first construction, or be set with the use... methods.
HubContral::HubContral() : HubContral(*AccountData::getInstance()) {}

HubContral::HubContral(AccountData& account) : HubContral(account, currentFactory()) {}

// Starts at 1 because id 0 means "no request". Shared by the controllers of the process, so two of
// them do not hand out the same id.
std::atomic<uint64_t> HubContral::s_nextRequestId{1};
// Seconds of the last cloud pass, shared by the process; 0 makes the first pass due at once.
std::atomic<int64_t> HubContral::s_lastCloudRecordingPass{0};

HubContral::HubContral(AccountData& account, std::shared_ptr<DetectionWorkerFactory> workers)
    : m_account(account),
      m_workerFactory(std::move(workers)),
      m_cameraUrlSource(currentUrlSource()),
      m_detectionEvents(currentEvents()) {}

// Takes the tables apart in a fixed order: workers first, then the clients and recorders are moved
// out under the lock, told to stop, and waited for with the lock free.
HubContral::~HubContral() {
    // The workers poll this controller: they go while everything they may touch still exists.
    m_pFaceKeepLiveClient1.reset();
    m_pFaceKeepLiveClient2.reset();

    ClientList clients;
    ClientList stopped;
    std::shared_ptr<RecordingClient> recording;
    std::shared_ptr<LocalRecordingClient> local;
    std::shared_ptr<LocalRecordingClient> p2p;
    {
        std::lock_guard<std::mutex> lock(m_lockClients);
        clients.swap(m_listVideoClient);
        stopped.swap(m_listStopVideoClient);
        recording = std::move(m_pRecordingClient);
        local = std::move(m_pLocalRecordingClient);
        p2p = std::move(m_pP2PRecordingClient);
    }
    // Everyone is told to stop before the first wait, so the endings overlap: three clients that
    // need a second each cost about one second together, not three.
    for (const auto& client : clients) client->stopAll();
    if (recording) recording->stop2();
    if (local) local->stop2();
    if (p2p) p2p->stop2();
    // A client another thread still holds outlives the controller, but never its thread.
    for (const auto& client : clients) client->waitForThreadEnd();
    if (recording) recording->waitForThreadEnd();
    for (const auto& client : stopped) {
        // A parked client is told to stop once more, so that the wait below does not depend on an
        // earlier stop having been given.
        client->stopAll();
        client->waitForThreadEnd();
    }
}

void HubContral::setDetectionWorkerFactory(std::shared_ptr<DetectionWorkerFactory> factory) {
    InstalledFactory& installed = installedFactory();
    std::lock_guard<std::mutex> lock(installed.lock);
    installed.factory = std::move(factory);
}

void HubContral::setDetectionEvents(std::shared_ptr<DetectionEvents> events) {
    InstalledFactory& installed = installedFactory();
    std::lock_guard<std::mutex> lock(installed.lock);
    installed.events = std::move(events);
}

void HubContral::setCameraUrlSource(CameraUrlSource source) {
    InstalledFactory& installed = installedFactory();
    std::lock_guard<std::mutex> lock(installed.lock);
    installed.urlSource = std::move(source);
}

// Replaces this controller's own copy, without a lock. Call it before the tick and the frame
// handler run, since both read the member.
void HubContral::useCameraUrlSource(CameraUrlSource source) { m_cameraUrlSource = std::move(source); }

void HubContral::useStreamClientFactory(StreamClientFactory factory) { m_streamClientFactory = std::move(factory); }

// The workers' answers use the event sink and the settings source without a lock, so set both
// before init starts the workers.
void HubContral::useDetectionEvents(std::shared_ptr<DetectionEvents> events) { m_detectionEvents = std::move(events); }

void HubContral::useDetectionSettings(DetectionSettingsSource settings) { m_detectionSettings = std::move(settings); }

// Separate from the constructor because a worker's thread may call back into the controller as
// soon as it is made, and by then the object must be complete.
bool HubContral::init() {
    CameraServer* buffer = CameraServer::getInstance(0, kCameraBufferBytes);
    buffer->motionBufferStart();
    buffer->remoteServerConnect();

    LocalStorage::getInstance()->setKey(m_account.getServerKey(), m_account.getCameraKey());

    // A second init keeps the running workers. Without a factory none are made: queued requests
    // then stay unanswered, and pushMotionImage refuses new ones once six are waiting.
    if (m_workerFactory && !m_pFaceKeepLiveClient1) {
        m_pFaceKeepLiveClient1 = m_workerFactory->makeWorker(*this);
        m_pFaceKeepLiveClient2 = m_workerFactory->makeWorker(*this);
    }
    return true;
}

// One tick; `elapsed` is in seconds. A paused account stops the whole tick, so countdowns for
// alarms, the face check and the recording pass stand still too.
void HubContral::update(float elapsed) {
    if (m_account.getIsPaused()) return;
    {
        // Declared before the guard on purpose: locals are destroyed in reverse order, so the lock
        // is released first and the clients go after it.
        ClientList ended;  // released after the lock: a client's destructor joins its thread
        std::lock_guard<std::mutex> lock(m_lockClients);
        for (auto entry = m_listStopVideoClient.begin(); entry != m_listStopVideoClient.end();) {
            // Taken before the splice, which moves the node into `ended`; stepping on from `entry`
            // afterwards would walk the wrong list.
            auto next = std::next(entry);
            if ((*entry)->isThreadFinished()) ended.splice(ended.end(), m_listStopVideoClient, entry);
            entry = next;
        }
    }
    // Runs before the face check so that an open window finds at least this tick's snapshot in the
    // cache.
    pushCacheImage();
    faceCheckTick(elapsed);
    // Clips finished while the link was down are told at once when the sign-in completes,
    // not at the storage thread's next pass minutes later.
    const bool signedIn = m_account.getLoginStep() == LoginSteps::kSignedIn;
    // Acts on the change to signed in, not on the state, so the notices are sent once per sign-in
    // and not at each tick.
    if (signedIn && !m_wasSignedIn) LocalStorage::getInstance()->sendWaitingNotices();
    m_wasSignedIn = signedIn;
    tickStreamClients(elapsed);
    tickAlarms(elapsed);
    if (std::shared_ptr<RecordingClient> recording = getRecordingClient(); recording && recording->isRunning()) {
        recording->update(elapsed);
    }
    if (m_fRecordCheckTime > 0) {
        // The pass runs on the tick after the countdown has reached zero. With ticks of 0.5 s, 2.0
        // falls to 0 in four ticks and the fifth runs the pass.
        m_fRecordCheckTime -= elapsed;
    } else {
        // Set before the pass, because recordingPass may shorten it to 1.0 s when it has just made
        // the local recorder; the other way round that value would be overwritten.
        m_fRecordCheckTime = kRecordPassSeconds;
        recordingPass();
    }
    tickAudioPlayer(elapsed);
}

// Asks about the connection alone. A link that is up may still be waiting for its sign-in, which
// callers that care check through the login step.
bool HubContral::cloudLinkUp() { return AccountData::cloudLink()->GetConnectState() == 1; }

// Reaps ended clients, then takes one of three ways: an account reset stops everything, a live
// link updates the clients, and a lost link stops whatever serves viewers.
void HubContral::tickStreamClients(float elapsed) {
    const bool linkUp = cloudLinkUp();
    ClientList ended;  // released after the lock
    // Shared copies of the clients still running, so they can be updated or stopped below without
    // the table lock and cannot be destroyed meanwhile.
    std::vector<std::shared_ptr<EncryptVideoClient>> live;
    std::shared_ptr<RecordingClient> recording;
    {
        std::lock_guard<std::mutex> lock(m_lockClients);
        for (auto entry = m_listVideoClient.begin(); entry != m_listVideoClient.end();) {
            auto next = std::next(entry);
            if ((*entry)->isThreadFinished()) {
                ended.splice(ended.end(), m_listVideoClient, entry);
            } else {
                live.push_back(*entry);
            }
            entry = next;
        }
        recording = m_pRecordingClient;
    }
    // Reads and clears the flag in one step: a reset is handled once, and another one arriving
    // during this tick is kept for the next.
    if (m_accountReset.exchange(false)) {
        // Holds cloudRecordingPass back until an account is signed in; otherwise its next pass
        // could make new clients right after these were stopped.
        m_recordingHeld = true;
        // The old account's key is gone: its clients would encipher with nothing.
        for (const auto& client : live) client->stopAll(EncryptVideoClient::StopScope::Everything);
        // The relay client stays in its member and is merely told to stop, so the next play can
        // start the same object again.
        if (recording) recording->setStop(true);
        return;
    }
    if (linkUp) {
        bool streaming = recording && recording->isRunning();
        // No early exit when a running client is found: the rest of the list still needs its
        // update.
        for (const auto& client : live) {
            client->update(elapsed);
            streaming = streaming || client->isRunning();
        }
        // The playback server starts its sender thread on first use, once nothing streams.
        if (!streaming) LocalStorageServer::getInstance();
        return;
    }
    LocalStorageServer::getInstance()->clearSendList();
    // An outage ends viewers and the relay; recording to the local disk or into the cloud
    // clip cache's spool goes on, or a hub whose line is cut would record nothing.
    for (const auto& client : live) client->stopAll(EncryptVideoClient::StopScope::KeepLocalRecording);
    if (recording) recording->setStop(true);
}

void HubContral::tickAlarms(float elapsed) {
    ScopedLock lock(&m_lockCameraAlarm);
    for (auto entry = m_listCameraAlarm.begin(); entry != m_listCameraAlarm.end();) {
        entry->secondsLeft -= elapsed;
        // An alarm at exactly 0 lives one more tick. With 0.5 s ticks, 3.0 reaches 0 on the sixth
        // tick and the entry goes on the seventh.
        if (entry->secondsLeft < 0) {
            entry = m_listCameraAlarm.erase(entry);
        } else {
            ++entry;
        }
    }
}

// Keeps the local recorder of the hub's own camera in line with the settings, then gives the cloud
// part its turn. Switching local saving off stops a running recorder at this pass, unlike the end
// of a schedule.
void HubContral::recordingPass() {
    const uint32_t hubCameraId = m_account.getCameraInfo().iCameraId;
    std::shared_ptr<LocalRecordingClient> local = getLocalRecordingClient();
    if (m_account.checkIsLocalSave()) {
        // Outside the schedule a running recorder goes on; it is only (re)started here.
        if (m_account.checkIsHaveSchedule(hubCameraId)) {
            if (!local) {
                local = std::make_shared<LocalRecordingClient>(0, hubCameraId);
                setLocalRecordingClient(local);
                // Brings the next pass forward to one second from now, which gives an early check
                // that the new recorder is running and restarts it if not.
                m_fRecordCheckTime = kRecordPassAfterRecorderSeconds;
            }
            if (!local->isRunning()) {
                // The recorder object is reused, so it is brought to a stopped state before init
                // prepares it for another run. A newly made one goes through the same steps.
                local->stop2();
                local->init();
                local->setLocal(true);
                local->start();
            }
        }
    } else if (local && local->isRunning()) {
        local->stop2();
    }
    cloudRecordingPass();
}

// Makes sure that cameras which should record into the cloud or locally have a running client, and
// asks the clients to record. Called at each recording pass, it does its work at most once in
// about ten seconds.
void HubContral::cloudRecordingPass() {
    const int64_t now = SystemClock::current().now().tv_sec;
    // Ten seconds exactly is still too early: after a pass at second 100, a call at 110 returns
    // and one at 111 goes on.
    if (now - s_lastCloudRecordingPass.load() <= kCloudPassSeconds) return;
    const RecordingType type = m_account.getRecordingType();
    // Under other recording types this pass neither makes clients nor starts recordings.
    if (type != RecordingType::b2 && type != RecordingType::s3_local) return;
    // A reset account records nothing until one is signed in again.
    if (m_recordingHeld) {
        if (!m_account.getIsLogin()) return;
        m_recordingHeld = false;
    }
    // A copy: the account's list lock is let go before the table lock is taken.
    const AccountLists::CameraList cameras = m_account.getCameraList();
    const bool linkUp = cloudLinkUp();
    for (const strTag_Camera_Info& camera : cameras) {
        // Stamped inside the loop, so an empty camera list does not use up the ten seconds: a list
        // that arrives later is handled at the next recording pass.
        s_lastCloudRecordingPass = now;
        int32_t localSave = 0;
        MYJson::Value parameters;
        if (!jsonParse(camera.strParameters, parameters)) parameters = MYJson::Value();
        // For other cameras no client is made here and localSave stays 0, but a client that a
        // viewer's play created is still asked to record below.
        if (JsonRead::readInt(parameters, "cameraHubId") > 1) {
            localSave = JsonRead::readInt(parameters, "video_save_local");
            // During an outage the next tick stops every client but a recorder (local, or to
            // the cloud on a plan) within its schedule: making any other would open the camera
            // only to close it again.
            const bool records =
                localSave != 0 || m_account.getStorageSpaceDataByCameraId(camera.iCameraId).iBillingId != -1;
            // During an outage a camera with video_save_local 0 and billing id -1 records nowhere,
            // so `kept` is false, the URL stays empty and no client is made. With video_save_local
            // 1 it is kept while its schedule is active.
            const bool kept = linkUp || (records && m_account.checkIsHaveSchedule(camera.iCameraId));
            const std::string url = m_cameraUrlSource && kept ? m_cameraUrlSource(camera.iCameraId) : std::string();
            if (!url.empty()) {
                std::shared_ptr<EncryptVideoClient> current = getVideoClient(camera.iCameraId);
                if (!current || !current->isRunning()) {
                    // The ended client is parked and not destroyed here, because its destructor
                    // would wait for its thread. update() releases it once the thread has
                    // finished.
                    if (current) addStopVideoClient(removeVideoClient(camera.iCameraId));
                    // Viewer id 0: this client is made for recording, and viewers may join it
                    // later through peerStart.
                    std::shared_ptr<EncryptVideoClient> client = makeStreamClient(url, 0, camera.iCameraId);
                    if (client) {
                        client->init();
                        client->m_bPeerMode = true;  // runs without viewers
                        client->start();
                        // Goes into the table last, so other threads that look up the camera do
                        // not find a client that is still being set up.
                        addVideoClient(std::move(client));
                    }
                }
            }
        }
        // Repeated for a client that is already recording, so startRecording has to accept being
        // called again with the same setting.
        startRecordingByCameraId(camera.iCameraId, localSave);
    }
}

void HubContral::startRecordingByCameraId(uint32_t cameraId, int32_t localSave) {
    for (const auto& client : clientsOf(cameraId)) client->startRecording(localSave);
}

// Counts how long the audio player has been without work in its present status and switches it to
// capture when the limit has passed. Nothing is counted in capture status itself.
void HubContral::tickAudioPlayer(float elapsed) {
    AudioController* player = AudioController::getInstance();
    const int status = player->getCurStatus();
    // A new status restarts the count and skips this tick, so time spent in the old status is not
    // charged to the new one.
    if (status != m_iAudioCurStatus) {
        m_iAudioCurStatus = status;
        m_fAudioPlayTime = 0;
        return;
    }
    if (status == kAudioTalkBack) {
        // Waiting sound restarts the count: if the data runs out at second 20, the switch comes
        // once more than 15 s have passed, just after second 35.
        if (player->getAudioDataSize() != 0) {
            m_fAudioPlayTime = 0;
            return;
        }
        m_fAudioPlayTime += elapsed;
        if (m_fAudioPlayTime > kTalkBackEndSeconds) {
            m_fAudioPlayTime = 0;
            player->setCurStatus(kAudioCapture);
        }
    } else if (status == kAudioIdle) {
        // Not reset here: the status change resets it on the next tick.
        m_fAudioPlayTime += elapsed;
        if (m_fAudioPlayTime > kAudioIdleSeconds) player->setCurStatus(kAudioCapture);
    }
}

// ---- Camera alarms, event hooks, peer-to-peer play ----

void HubContral::pushCameraAlarm(uint32_t cameraId) {
    ScopedLock lock(&m_lockCameraAlarm);
    // One entry per camera: a repeated event sets the time back to 3.0 s and adds nothing, so a
    // busy camera does not make the list grow.
    for (CameraAlarm& alarm : m_listCameraAlarm) {
        if (alarm.cameraId == cameraId) {
            alarm.secondsLeft = kAlarmSeconds;
            return;
        }
    }
    m_listCameraAlarm.push_back({cameraId, kAlarmSeconds});
}

bool HubContral::checkIsAlarm(uint32_t cameraId) { return getCameraAlarmData(cameraId).has_value(); }

// Returns a copy made under the lock, since the tick may erase the entry right afterwards. No
// value means that the camera has no live alarm.
std::optional<HubContral::CameraAlarm> HubContral::getCameraAlarmData(uint32_t cameraId) {
    ScopedLock lock(&m_lockCameraAlarm);
    for (const CameraAlarm& alarm : m_listCameraAlarm) {
        if (alarm.cameraId == cameraId) return alarm;
    }
    return std::nullopt;
}

// Tells the hub camera's local recorder that something happened. Nothing is marked when the camera
// saves neither locally nor to Google Drive, or when no recorder has been made yet.
void HubContral::markHubCameraMotion() {
    CameraData* camera = m_account.getCameraData();
    if (!camera->getVideoSaveLocal() && !camera->getIsGoogleDrive()) return;
    if (std::shared_ptr<LocalRecordingClient> local = getLocalRecordingClient()) local->setMotionStatus(1);
}

void HubContral::motionEvent() { markHubCameraMotion(); }

void HubContral::soundEvent() { markHubCameraMotion(); }

void HubContral::peopleEvent() { markHubCameraMotion(); }

void HubContral::ftpMotionEvent(uint32_t) {}

// Uses one client for peer-to-peer play, made at the first call and started again later. A call
// while it runs changes nothing, so repeated play requests are harmless to the stream.
void HubContral::startP2PPlay() {
    std::shared_ptr<LocalRecordingClient> p2p = getP2PRecordingClient();
    if (!p2p) {
        p2p = std::make_shared<LocalRecordingClient>(0, m_account.getCameraInfo().iCameraId);
        setP2PRecordingClient(p2p);
    }
    if (!p2p->isRunning()) {
        p2p->init();
        p2p->setP2P(true);
        p2p->start();
    }
}

// The acknowledgement serves as a sign of life: it sets the client's idle time back. Before the
// first play there is no client and the call does nothing.
void HubContral::p2pPlayAck() {
    if (std::shared_ptr<LocalRecordingClient> p2p = getP2PRecordingClient()) p2p->resetIdleTime();
}

void HubContral::stopP2PPlay() {
    if (std::shared_ptr<LocalRecordingClient> p2p = getP2PRecordingClient()) p2p->stop();
}

// ---- Camera commands from the cloud ----

void HubContral::onServerFrameEvent(NetworkRecData frame) {
    // Copied under the lock and called without it, so the tap may call methods of this controller
    // that take the same lock.
    FrameTap tap;
    {
        std::lock_guard<std::mutex> lock(m_lockClients);
        tap = m_frameTap;
    }
    if (tap) tap(frame);
    // Comes after the tap, which therefore sees frames of a disabled account as well; the
    // controller itself acts on none of them.
    if (!m_account.getIsEnabled()) return;
    if (frame.cmd == FRAME_CMD_PLAYER_CAMERA_CONTROLLER) {
        // Answers carry the same command number as requests, so the type has to be checked or a
        // reply could be taken for a new command.
        if (frame.type == FRAME_CMD_REQ) cameraCommand(frame);
    } else if (frame.cmd == FRAME_CMD_SECURITY_STATUS_BROADCAST) {
        securityBroadcast(frame.payload);
    } else if (frame.cmd == FRAME_CMD_B2_UPLOAD_URL) {
        uploadCredentials(frame);
    }
}

// Picks the action for a viewer's request, with frame.srcId as the viewer. Peer delivery needs
// just the camera's id and looks the rest up in the account, while the relay way takes the camera
// record sent in the request. Unknown commands are ignored.
void HubContral::cameraCommand(const NetworkRecData& frame) {
    // The hub's type says how viewers get their stream: above 1 over their own WebRTC
    // connection, else through the cloud's relay.
    const bool peerDelivery = m_account.getHubData()->getHubInfo2().iType > 1;
    const MYJson::Value request = jsonFromString(frame.payload);
    switch (JsonRead::readInt(request, "command")) {
        case kCommandPlay:
            if (peerDelivery) {
                playForPeer(JsonRead::readUInt(request, "cameraId"), frame.srcId);
            } else {
                playForRelay(JsonRead::member(request, "cameraInfo"), frame.srcId);
            }
            break;
        case kCommandKeepAlive: keepAlive(JsonRead::readUInt(request, "cameraId"), frame.srcId); break;
        case kCommandStop: stopCommand(JsonRead::readUInt(request, "cameraId"), frame.srcId); break;
        default: break;
    }
}

// Adds the viewer to the camera's running client or makes a new one. A refusal is silent: without
// a known camera, an address, a hub id or a URL the viewer gets no reply.
void HubContral::playForPeer(uint32_t cameraId, uint32_t viewer) {
    const strTag_Camera_Info camera = m_account.getCameraInfoByID(cameraId);
    if (camera.iCameraId == 0 || camera.strIpAddress.empty()) return;
    if (JsonRead::readInt(jsonFromString(camera.strParameters), "cameraHubId") <= 0) return;
    const std::string url = m_cameraUrlSource ? m_cameraUrlSource(cameraId) : std::string();
    if (url.empty()) return;

    std::shared_ptr<EncryptVideoClient> current = getVideoClient(cameraId);
    // Three cases follow: a running relay client is shared, a running peer client gets one more
    // viewer, and an ended client is parked and replaced.
    if (current && current->isRunning()) {
        if (!current->m_bPeerMode) {
            // A relay client: the viewer shares its relay, and the relay's viewer was answered.
            current->setService(true);
            return;
        }
        current->peerStart(viewer);
        sendPlayReply(viewer, true);
        return;
    }
    if (current) addStopVideoClient(removeVideoClient(cameraId));
    std::shared_ptr<EncryptVideoClient> client = makeStreamClient(url, viewer, cameraId);
    if (!client) return;
    client->init();
    client->m_bPeerMode = true;
    // The viewer is entered before the thread starts, so the client does not begin its run with
    // nobody to serve.
    client->peerStart(viewer);
    client->start();
    addVideoClient(client);
    // Sent after the client is in the table, so that a keep-alive which follows the reply at once
    // finds it.
    sendPlayReply(viewer, true);
}

// Starts the stream that the cloud relays. The hub's own camera has a RecordingClient to itself;
// other cameras get an entry in the client table, as in playForPeer.
void HubContral::playForRelay(const MYJson::Value& cameraInfo, uint32_t viewer) {
    const strTag_Camera_Info camera = CameraRecord::fromJson(cameraInfo);
    const strTag_Camera_Info hubCamera = m_account.getCameraInfo();
    if (camera.iCameraId == hubCamera.iCameraId) {
        // The hub's own camera: one client for the life of the hub, started again by every play.
        std::shared_ptr<RecordingClient> recording = getRecordingClient();
        if (!recording) {
            // Made with the first viewer's id and then kept. Later plays by other viewers start
            // this same object and merely get their own reply.
            recording = std::make_shared<RecordingClient>(viewer, static_cast<uint32_t>(JsonRead::readInt(cameraInfo, "id")));
            recording->init();
            setRecordingClient(recording);
        }
        recording->start();
        sendPlayReply(viewer, false);
        return;
    }

    HubCameraStream local;
    local.user = hubCamera.strUserName;
    local.password = m_account.getCameraPassword();
    // The account's camera password comes first; the one in the camera record is used when the
    // account has none.
    if (local.password.empty()) local.password = hubCamera.strPassword;
    local.rtspPort = m_account.getCameraData()->getRtspPort();
    std::string why;
    // Gives no value when part of the camera record cannot be used, with the reason in `why`. The
    // refusal is logged with the camera id and that reason, without the address, which may hold a
    // password.
    const std::optional<std::string> url = relayStreamAddress(camera, local, &why);
    if (!url) {
        log("play of camera %u refused: bad %s", camera.iCameraId, why.c_str());
        return;
    }

    std::shared_ptr<EncryptVideoClient> current = getVideoClient(camera.iCameraId);
    if (current && current->isRunning()) {
        // The viewer joins the service that is already running; no new client is made and no
        // second reply goes out.
        current->setService(true);
        return;
    }
    if (current) addStopVideoClient(removeVideoClient(camera.iCameraId));
    std::shared_ptr<EncryptVideoClient> client = makeStreamClient(*url, viewer, camera.iCameraId);
    if (!client) return;
    client->init();
    // Switched on before start, so the thread finds the relay service wanted from its first
    // moment.
    client->setService(true);
    client->start();
    addVideoClient(client);
    sendPlayReply(viewer, false);
}

// Keeps a stream from ending for lack of viewers. A keep-alive does not start anything: for an
// ended client it is dropped, and the viewer has to ask for play again.
void HubContral::keepAlive(uint32_t cameraId, uint32_t viewer) {
    if (cameraId == m_account.getCameraInfo().iCameraId) {
        std::shared_ptr<RecordingClient> recording = getRecordingClient();
        if (recording && recording->isRunning()) recording->resetIdleTime();
        return;
    }
    std::shared_ptr<EncryptVideoClient> client = getVideoClient(cameraId);
    if (!client || !client->isRunning()) return;
    // Two separate timers are served: the idle time of the whole client, and the life of this one
    // viewer among several.
    client->resetIdleTime();
    client->peerAlive(viewer);
}

void HubContral::stopCommand(uint32_t cameraId, uint32_t viewer) {
    if (cameraId == m_account.getCameraInfo().iCameraId) {
        // Kept: the next play starts the same client again.
        if (std::shared_ptr<RecordingClient> recording = getRecordingClient()) recording->setStop(true);
        return;
    }
    stopVideoClient2(cameraId, viewer);
}

// Sends {"status":1} over the way the viewer uses. Only successful plays call this, so a viewer
// learns of a refusal by hearing nothing. Without a current PeerSender a peer reply is dropped.
void HubContral::sendPlayReply(uint32_t viewer, bool peerDelivery) {
    MYJson::Value status(MYJson::objectValue);
    status["status"] = 1;
    const std::string reply = jsonToString(status);
    if (peerDelivery) {
        if (PeerSender* peers = PeerSender::current()) {
            peers->sendFrame(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_RES, reply, viewer, FRAME_ENCRYPT_NONE,
                             nullptr);
        }
        return;
    }
    AccountData::cloudLink()->sendFrame(FRAME_CMD_PLAYER_CAMERA_CONTROLLER, FRAME_CMD_RES, reply, FRAME_ENCRYPT_NONE,
                                        viewer, true);
}

// Passes the arm state on to the application unparsed, then applies it here: detection timers
// first, the siren after.
void HubContral::securityBroadcast(const std::string& payload) {
    m_account.signInPort().sendAppMessage("SECURITY_STATUS_BROADCAST", payload);
    const MYJson::Value state = jsonFromString(payload);
    const int32_t armStatus = JsonRead::readInt(state, "arm_status");
    const int32_t armLevel = JsonRead::readInt(state, "arm_level");
    // Arm level 2 or 3 starts the detection timers afresh, except in the broadcast that raises the
    // alarm.
    if (armStatus != kArmAlarm && (armLevel == 2 || armLevel == 3) && m_detectionEvents) {
        m_detectionEvents->resetTimers();
    }
    // With the siren enabled and no alarm yet, the states 9, 9, 99, 1 start the sound at the first
    // 9, leave it alone at the second and at 99, and stop it at 1.
    if (armStatus == kArmAlarm) {
        if (m_account.getHubData()->getSirenStatus() && !m_account.getIsAlarm()) {
            // The flag is what keeps a repeated 9 from starting the sound again, and what later
            // lets another state end it.
            m_account.setIsAlarm(true);
            AudioController::getInstance()->playAudioByName(kSirenSound, kSirenPlays, kSirenPauseMicros,
                                                            kSirenSeconds);
        }
    } else if (armStatus != kArmUnchanged && m_account.getIsAlarm()) {
        m_account.setIsAlarm(false);
        AudioController::getInstance()->stopAudioPCM();
    }
}

// Handles the answer to a client's request for an upload address. A status other than 1 is dropped
// here, so the clients hear nothing of it.
void HubContral::uploadCredentials(const NetworkRecData& frame) {
    const MYJson::Value answer = jsonFromString(frame.payload);
    if (JsonRead::readInt(answer, "status") != 1) return;
    const std::string uploadUrl = JsonRead::readString(answer, "uploadUrl");
    const std::string token = JsonRead::readString(answer, "authorizationToken");
    std::vector<std::shared_ptr<EncryptVideoClient>> clients;
    {
        std::lock_guard<std::mutex> lock(m_lockClients);
        // Copied so that updateUrl runs without the table lock, while the shared pointers keep the
        // clients alive.
        clients.assign(m_listVideoClient.begin(), m_listVideoClient.end());
    }
    // Offered to every client; only the one whose request carried this sequence number takes it.
    for (const auto& client : clients) client->updateUrl(frame.seq, uploadUrl, token);
}

std::shared_ptr<EncryptVideoClient> HubContral::makeStreamClient(const std::string& url, uint32_t clientId,
                                                                 uint32_t cameraId) {
    // A factory set with useStreamClientFactory replaces the real client entirely, and its null
    // answer means "no client"; the callers check for that.
    if (m_streamClientFactory) return m_streamClientFactory(url, clientId, cameraId);
    return std::make_shared<EncryptVideoClient>(url, clientId, cameraId, false, false);
}

void HubContral::resetBitrateRatio() {}

// Returns owning copies, so callers can act on the clients after the lock is gone even if another
// thread removes them from the table. The result is empty for an unknown camera.
std::vector<std::shared_ptr<EncryptVideoClient>> HubContral::clientsOf(uint32_t cameraId) {
    std::vector<std::shared_ptr<EncryptVideoClient>> found;
    std::lock_guard<std::mutex> lock(m_lockClients);
    for (const auto& client : m_listVideoClient) {
        if (client->getCameraId() == cameraId) found.push_back(client);
    }
    return found;
}

// Ends delivery to this viewer and the relay service, but neither calls stopAll nor touches the
// table. A client whose thread then ends is taken out by the next tick.
void HubContral::stopVideoClient2(uint32_t cameraId, uint32_t viewerId) {
    for (const auto& client : clientsOf(cameraId)) {
        client->peerStop(viewerId);
        client->setService(false);
    }
}

void HubContral::setMotionStatusByCameraId(uint32_t cameraId) {
    for (const auto& client : clientsOf(cameraId)) client->setMotionStatus(1);
}

void HubContral::stopRecordingByCameraId(uint32_t cameraId) {
    for (const auto& client : clientsOf(cameraId)) client->stopRecording();
}

// The clients stay in the table after being told to stop; tickStreamClients removes them when
// their threads have finished.
void HubContral::stopVideoClientByCameraId(uint32_t cameraId) {
    for (const auto& client : clientsOf(cameraId)) client->stopAll();
}

// Gives the first client of the camera, running or not, so callers check isRunning themselves.
std::shared_ptr<EncryptVideoClient> HubContral::getVideoClient(uint32_t cameraId) {
    std::lock_guard<std::mutex> lock(m_lockClients);
    for (const auto& client : m_listVideoClient) {
        if (client->getCameraId() == cameraId) return client;
    }
    return nullptr;
}

// Takes the client out and hands its ownership to the caller. Dropping the result would run the
// destructor on the spot, which is why callers pass it to addStopVideoClient.
std::shared_ptr<EncryptVideoClient> HubContral::removeVideoClient(uint32_t cameraId) {
    std::lock_guard<std::mutex> lock(m_lockClients);
    for (auto entry = m_listVideoClient.begin(); entry != m_listVideoClient.end(); ++entry) {
        if ((*entry)->getCameraId() != cameraId) continue;
        // Moved out before the erase, so the client is not destroyed while the table lock is held.
        std::shared_ptr<EncryptVideoClient> client = std::move(*entry);
        m_listVideoClient.erase(entry);
        return client;
    }
    return nullptr;
}

void HubContral::addVideoClient(std::shared_ptr<EncryptVideoClient> client) {
    if (!client) return;
    std::lock_guard<std::mutex> lock(m_lockClients);
    m_listVideoClient.push_back(std::move(client));
}

void HubContral::addStopVideoClient(std::shared_ptr<EncryptVideoClient> client) {
    // Null is normal here: another thread may have removed the client between getVideoClient and
    // removeVideoClient.
    if (!client) return;
    std::lock_guard<std::mutex> lock(m_lockClients);
    m_listStopVideoClient.push_back(std::move(client));
}

// Reaps both tables on request, where the tick does the same in two steps. Clients whose threads
// still run are left in place.
void HubContral::deleteEndedClients() {
    ClientList ended;  // released after the lock: a client's destructor joins its thread
    {
        std::lock_guard<std::mutex> lock(m_lockClients);
        for (ClientList* list : {&m_listStopVideoClient, &m_listVideoClient}) {
            for (auto entry = list->begin(); entry != list->end();) {
                auto next = std::next(entry);
                if ((*entry)->isThreadFinished()) ended.splice(ended.end(), *list, entry);
                entry = next;
            }
        }
    }
}

size_t HubContral::videoClientCount() {
    std::lock_guard<std::mutex> lock(m_lockClients);
    return m_listVideoClient.size();
}

size_t HubContral::stopVideoClientCount() {
    std::lock_guard<std::mutex> lock(m_lockClients);
    return m_listStopVideoClient.size();
}

// The member is passed by reference so that it is read inside the lock; passed by value it would
// be copied before the lock was taken.
template <typename Client>
std::shared_ptr<Client> HubContral::lockedCopy(const std::shared_ptr<Client>& member) {
    std::lock_guard<std::mutex> lock(m_lockClients);
    return member;
}

template <typename Client>
void HubContral::lockedReplace(std::shared_ptr<Client>& member, std::shared_ptr<Client> client) {
    {
        std::lock_guard<std::mutex> lock(m_lockClients);
        member.swap(client);
    }
    // `client` now holds the earlier one, released here, after the lock.
}

std::shared_ptr<RecordingClient> HubContral::getRecordingClient() { return lockedCopy(m_pRecordingClient); }

void HubContral::setRecordingClient(std::shared_ptr<RecordingClient> client) {
    lockedReplace(m_pRecordingClient, std::move(client));
}

std::shared_ptr<LocalRecordingClient> HubContral::getLocalRecordingClient() {
    return lockedCopy(m_pLocalRecordingClient);
}

void HubContral::setLocalRecordingClient(std::shared_ptr<LocalRecordingClient> client) {
    lockedReplace(m_pLocalRecordingClient, std::move(client));
}

std::shared_ptr<LocalRecordingClient> HubContral::getP2PRecordingClient() { return lockedCopy(m_pP2PRecordingClient); }

void HubContral::setP2PRecordingClient(std::shared_ptr<LocalRecordingClient> client) {
    lockedReplace(m_pP2PRecordingClient, std::move(client));
}

void HubContral::setFrameTap(FrameTap tap) {
    // The same lock under which onServerFrameEvent copies the tap. A call already under way with
    // the old tap may still finish after this returns.
    std::lock_guard<std::mutex> lock(m_lockClients);
    m_frameTap = std::move(tap);
}

// ---- Detection requests ----

DetectionCameraSettings HubContral::accountDetectionSettings(AccountData& account) {
    CameraData* camera = account.getCameraData();
    DetectionCameraSettings settings;
    settings.faceType = account.checkCameraFaceType();
    settings.aiMotionDetect = camera->getAiMotionDetect();
    settings.aiMotionPerson = camera->getAiMotionPerson();
    settings.aiMotionVehicle = camera->getAiMotionVehicle();
    settings.aiMotionAnimal = camera->getAiMotionAnimal();
    return settings;
}

DetectionCameraSettings HubContral::detectionSettings() {
    // Asked again at each use, so a changed setting applies from the next answer on.
    if (m_detectionSettings) return m_detectionSettings();
    // The camera parameters that choose the detection kind are not read yet: neither kind.
    return DetectionCameraSettings{};
}

// Both conditions guard the making of requests: a believable clock, because requests carry a time,
// and a completed sign-in, before which the account's cloud settings may not be there.
bool HubContral::requestGatesOpen() {
    if (SystemClock::current().now().tv_sec < kEarliestRequestTime) return false;
    return m_account.getLoginStep() == LoginSteps::kSignedIn;
}

// Fills a request with the account's present settings. faceSet chooses between the addresses of
// the face and the object function; the keys and the authorisation code are the same for both.
DetectionRequest HubContral::makeRequest(bool faceSet, std::string picture) {
    DetectionRequest request;
    request.requestId = s_nextRequestId.fetch_add(1);
    request.accessKeyId = m_account.getLambdaAccessKeyId();
    request.secretKey = m_account.getLambdaSecretAccessKey();
    if (faceSet) {
        request.region = m_account.getFaceRecognitionRegion();
        request.functionName = m_account.getFaceRecognitionFunctionName();
        request.host = m_account.getFaceRecognitionHost();
        request.uri = m_account.getFaceRecognitionUri();
        request.protocol = m_account.getFaceRecognitionProtocol();
        request.qualifier = m_account.getFaceRecognitionQualifier();
    } else {
        request.region = m_account.getDetectObjectRegion();
        request.functionName = m_account.getDetectObjectFunctionName();
        request.host = m_account.getDetectObjectHost();
        request.uri = m_account.getDetectObjectUri();
        request.protocol = m_account.getDetectObjectProtocol();
        request.qualifier = m_account.getDetectObjectQualifier();
    }
    request.authCode = m_account.getLambdaAuthCode();
    request.picture = std::move(picture);
    // The time of the snapshot, not of its sending: a cached picture keeps this stamp when it
    // moves to the queue, and walkAnswers uses it to tell how far apart two pictures are.
    request.requestTime = static_cast<uint64_t>(SystemClock::current().now().tv_sec);
    return request;
}

// Refreshes the snapshot cache at each tick, whether or not a face check is on. From a cache of A
// and B it drops A and adds the new C, leaving B and C.
void HubContral::pushCacheImage() {
    if (!requestGatesOpen()) return;
    {
        ScopedLock lock(&m_lockRequest);
        if (m_listCacheRequest.size() >= kCachedRequests) m_listCacheRequest.pop_front();
    }
    // Built between the two locked parts, so the account's own locks are not taken while the
    // request lock is held.
    DetectionRequest request = makeRequest(false, m_account.getMotionSnapshotData());
    ScopedLock lock(&m_lockRequest);
    m_listCacheRequest.push_back(std::move(request));
}

// Moves one cached snapshot into the queue and wakes the workers. Nothing is queued when the queue
// holds six entries or the cache is empty.
void HubContral::pushMotionImage() {
    if (!requestGatesOpen()) return;
    log2("pushMotionImage 1");
    {
        ScopedLock lock(&m_lockRequest);
        if (m_listRequest.size() >= kMotionQueueLimit) {
            log2("m_listRequest.size() >= 6 : %lu", static_cast<unsigned long>(m_listRequest.size()));
            return;
        }
    }
    log2("pushMotionImage 2");
    {
        ScopedLock lock(&m_lockRequest);
        if (m_listCacheRequest.empty()) return;
        // The oldest cached request changes lists without its picture being copied, so pictures
        // enter the queue in the order in which they were taken.
        m_listRequest.splice(m_listRequest.end(), m_listCacheRequest, m_listCacheRequest.begin());
    }
    signalDetectionWorkers();
}

void HubContral::pushFaceImage(const std::string& picture) {
    if (!requestGatesOpen()) return;
    log2("pushFaceImage 1 %lu", static_cast<unsigned long>(picture.size()));
    {
        ScopedLock lock(&m_lockRequest);
        if (m_listRequest.size() >= kFaceQueueLimit) {
            log2("pushFaceImage m_listRequest.size() >= 3 : %lu", static_cast<unsigned long>(m_listRequest.size()));
            return;
        }
    }
    // Made after the limit check, so a refused picture costs neither a copy nor a request id.
    DetectionRequest request = makeRequest(true, picture);
    log2("pushFaceImage 2");
    {
        ScopedLock lock(&m_lockRequest);
        m_listRequest.push_back(std::move(request));
    }
    signalDetectionWorkers();
}

// Opens or closes the window in which ticks queue motion pictures. A switch-on during an open
// window sets the time back to its full length and counts once more; a switch-off clears the count
// and the total time.
void HubContral::setFaceCheck(bool on) {
    // Read before the lock: the account takes its own.
    const float window = on ? static_cast<float>(m_account.getAiCheckTime()) : 0.0f;
    {
        ScopedLock lock(&m_lockFaceCheck);
        m_bFaceCheck = on;
        if (on) {
            m_fFaceCheckTime = window;
            ++m_iAiCheckNum;
        } else {
            m_fAiCheckTotalTime = 0.0f;
            m_iAiCheckNum = 0;
        }
    }
    if (on) signalDetectionWorkers();
}

uint64_t HubContral::detectionSignal() {
    std::lock_guard<std::mutex> lock(m_signalLock);
    return m_signalCount;
}

// The counter is raised under the lock and the waiting threads are woken after it, so a woken
// worker does not run straight into a held lock.
void HubContral::signalDetectionWorkers() {
    {
        std::lock_guard<std::mutex> lock(m_signalLock);
        ++m_signalCount;
    }
    m_signalWake.notify_all();
}

// A worker reads the count, looks for a request and then waits with that count. If a push raises
// it from 5 to 6 in between, the wait returns at once, so the signal is not lost. After a timeout
// the count comes back unchanged.
uint64_t HubContral::waitForDetectionSignal(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_signalLock);
    m_signalWake.wait_for(lock, timeout, [&] { return m_signalCount != seen; });
    return m_signalCount;
}

// Runs the window. With a window of 3 s and ticks of 1 s, the time left is 2, 1, 0, -1, -2:
// pictures are queued at 2 and 1, and the check is switched off at -2, the first value below -1.
void HubContral::faceCheckTick(float elapsed) {
    const float totalLimit = static_cast<float>(m_account.getAiCheckTimeC());
    const int32_t switchOnLimit = m_account.getAiCheckNumsC();
    bool windowOpen = false;
    {
        ScopedLock lock(&m_lockFaceCheck);
        if (!m_bFaceCheck) return;
        m_fFaceCheckTime -= elapsed;
        windowOpen = m_fFaceCheckTime > 0;
    }
    if (windowOpen) {
        pushMotionImage();
        bool pause = false;
        {
            ScopedLock lock(&m_lockFaceCheck);
            m_fAiCheckTotalTime += elapsed;
            // Switch-ons count towards a pause only while the total open time is within the limit;
            // beyond it the count is cleared at each open tick.
            if (m_fAiCheckTotalTime > totalLimit) m_iAiCheckNum = 0;
            // The limit itself is still allowed: with a limit of 3, the fourth switch-on asks for
            // the pause.
            pause = m_iAiCheckNum > switchOnLimit;
        }
        // Called with no lock held, as the event sink expects, because it may call back into the
        // controller.
        if (pause && m_detectionEvents) m_detectionEvents->pauseAiCheck();
    }
    bool switchOff = false;
    {
        ScopedLock lock(&m_lockFaceCheck);
        if (m_fFaceCheckTime < -1.0f) {
            m_fFaceCheckTime = 0.0f;
            switchOff = true;
        }
    }
    // Done after the block because setFaceCheck takes the same lock.
    if (switchOff) setFaceCheck(false);
}

// Hands out the oldest request not yet taken. It stays in the queue, marked 1, so the other worker
// passes over it and its answer later has its place among its neighbours. An id of 0 tells the
// worker that nothing waits.
DetectionRequest HubContral::getRequest() {
    ScopedLock lock(&m_lockRequest);
    for (DetectionRequest& request : m_listRequest) {
        if (request.iRequesting != 0) continue;
        request.iRequesting = 1;
        return request;
    }
    return DetectionRequest{};
}

// Empties the whole queue, including requests that are with a worker. An answer that comes in for
// one of those finds no entry in removeRequest and is not stored.
void HubContral::cleanRequest() {
    std::list<DetectionRequest> dropped;  // the snapshots are freed after the lock
    ScopedLock lock(&m_lockRequest);
    dropped.swap(m_listRequest);
}

// Copies with the pictures included, so a caller can compare answers without holding the lock
// while workers change the queue.
std::vector<DetectionRequest> HubContral::queuedRequests() {
    ScopedLock lock(&m_lockRequest);
    return {m_listRequest.begin(), m_listRequest.end()};
}

std::vector<DetectionRequest> HubContral::cachedRequests() {
    ScopedLock lock(&m_lockRequest);
    return {m_listCacheRequest.begin(), m_listCacheRequest.end()};
}

HubContral::FaceCheckState HubContral::faceCheckState() {
    ScopedLock lock(&m_lockFaceCheck);
    return {m_bFaceCheck, m_fFaceCheckTime, m_fAiCheckTotalTime, m_iAiCheckNum};
}

// ---- Detection answers ----

void HubContral::eraseRequest(uint64_t requestId, bool onlyOldest) {
    // Receives the erased entry so that its picture is freed after the lock; declared first, it is
    // destroyed last.
    std::list<DetectionRequest> dropped;
    ScopedLock lock(&m_lockRequest);
    for (auto entry = m_listRequest.begin(); entry != m_listRequest.end(); ++entry) {
        if (entry->requestId == requestId) {
            dropped.splice(dropped.end(), m_listRequest, entry);
            return;
        }
        // With onlyOldest the front entry alone is looked at. If another thread has already
        // changed the front, nothing is erased.
        if (onlyOldest) return;
    }
}

// Takes a worker's answer. It is stored in the queue entry, and then the camera's setting decides:
// object detection compares neighbouring answers, face recognition reports the best face, and
// otherwise the request is simply dropped.
void HubContral::removeRequest(uint64_t requestId, const std::string& answer) {
    {
        ScopedLock lock(&m_lockRequest);
        for (DetectionRequest& request : m_listRequest) {
            if (request.requestId != requestId) continue;
            request.iRequesting = 2;
            request.result = answer;
            break;
        }
    }
    const MYJson::Value parsed = parseAnswer(answer);
    const DetectionCameraSettings settings = detectionSettings();
    // A failed call (empty or not a JSON object) says nothing about the scene: compared, it
    // would count as zero objects and its pair with a real answer as motion.
    const bool failed = !parsed.isObject();
    // Taking the failed one out makes its neighbours adjacent: of A, failed, C the walk below can
    // still compare A with C, provided that they are close enough in time.
    if (failed) eraseRequest(requestId, false);

    if (settings.faceType == 1 && settings.aiMotionDetect) {
        // Also done after a failed answer, since its removal may have brought two answered
        // requests together.
        walkAnswers();
        return;
    }
    if (settings.faceType == 2 && !failed) {
        const MYJson::Value& faces = JsonRead::member(parsed, "faces");
        const MYJson::Value* best = nullptr;
        double bestScore = 0.0;
        if (faces.isArray()) {
            for (MYJson::ArrayIndex i = 0; i < faces.size(); ++i) {
                const double score = JsonRead::readDouble(faces[i], "score");
                // A face needs a score above 0 to be chosen, and of two equal scores the first one
                // stays. Without such a face no push is sent.
                if (score > bestScore) {
                    bestScore = score;
                    best = &faces[i];
                }
            }
        }
        if (best && m_detectionEvents) {
            m_detectionEvents->sendPeoplePush(JsonRead::readString(parsed, "s3_image"),
                                              JsonRead::readString(*best, "person_uid"),
                                              JsonRead::readString(*best, "name"));
        }
    }
    // No walk compares this answer: kept, it would fill the queue for the rest of the run.
    if (!failed) eraseRequest(requestId, false);
}

// Compares answered requests pair by pair from the front. With A and B answered and C still out, A
// and B are compared, A is erased when they show no motion, and the walk ends at C. B stays to be
// compared when C's answer arrives.
void HubContral::walkAnswers() {
    std::vector<DetectionRequest> copy = queuedRequests();
    for (size_t i = 0; i + 1 < copy.size(); ++i) {
        const DetectionRequest& earlier = copy[i];
        const DetectionRequest& later = copy[i + 1];
        // Ends the walk instead of skipping the pair: a later pair must wait, or pictures would be
        // compared out of their order.
        if (earlier.iRequesting != 2 || later.iRequesting != 2) return;
        // Unsigned, so times 105 and then 100 give a number near the top of the range. It fails
        // the limit below, and the earlier request is dropped without a comparison.
        const uint64_t apart = later.requestTime - earlier.requestTime;  // huge when the clock went back
        // After motion the queue has been emptied by checkMotionByTag and this copy is out of
        // date, so the walk must stop.
        if (apart < m_account.getAiCheckTimeout() && checkMotionAll(earlier.result, later.result)) return;
        eraseRequest(earlier.requestId, true);
    }
}

// Tries the label groups that the camera has switched on and stops at the first motion, so one
// pair of pictures leads to at most one push.
bool HubContral::checkMotionAll(const std::string& earlier, const std::string& later) {
    const DetectionCameraSettings settings = detectionSettings();
    const auto anyOf = [&](const auto& labels) {
        for (const char* label : labels) {
            if (checkMotionByTag(label, earlier, later)) return true;
        }
        return false;
    };
    if (settings.aiMotionPerson && anyOf(kPersonLabels)) return true;
    if (settings.aiMotionVehicle && anyOf(kVehicleLabels)) return true;
    return settings.aiMotionAnimal && anyOf(kAnimalLabels);
}

// More than a test: on motion it also ends the face check, sends the push and empties the queue.
// Answers are expected in the order in which the pictures were taken.
bool HubContral::checkMotionByTag(const std::string& tag, const std::string& earlier, const std::string& later) {
    // Both parsed answers must live to the end of the method, since the object lists below point
    // into them.
    const MYJson::Value first = parseAnswer(earlier);
    const MYJson::Value second = parseAnswer(later);
    const LabelObjects before = objectsOf(first, tag);
    const LabelObjects after = objectsOf(second, tag);

    std::string snapshotUrl;
    float score = 0.0f;
    bool motion = false;
    // A different number of objects is motion by itself, without a look at the boxes. No person
    // before and one after gives the later picture with that person's score; two before and one
    // after gives the earlier picture.
    if (before.objects.size() != after.objects.size()) {
        const bool earlierMore = before.objects.size() > after.objects.size();
        snapshotUrl = JsonRead::readString(earlierMore ? first : second, "s3_image");
        score = earlierMore ? before.bestScore : after.bestScore;
        motion = true;
    } else if (!before.objects.empty()) {
        // With equal numbers the picture with the better score is reported, and on a tie the
        // earlier one.
        const bool laterBetter = after.bestScore > before.bestScore;
        snapshotUrl = JsonRead::readString(laterBetter ? second : first, "s3_image");
        score = laterBetter ? after.bestScore : before.bestScore;
        // Objects are paired by their position in the two answers, the first with the first and so
        // on. A pair in which one side has no usable box is passed over and does not count as
        // motion.
        for (size_t k = 0; k < before.objects.size() && !motion; ++k) {
            if (!hasBox(*before.objects[k]) || !hasBox(*after.objects[k])) continue;
            motion = boxMoved(*before.objects[k], *after.objects[k]);
        }
    }
    if (!motion) return false;

    // Closes the window, so no further pictures are queued until the next switch-on. This also
    // sets the switch-on count back to 0.
    setFaceCheck(false);
    if (m_detectionEvents) m_detectionEvents->sendMotionPush(snapshotUrl, tag, score);
    // Drops the remaining requests, so that later pairs from the same window do not push the same
    // motion again.
    cleanRequest();
    return true;
}
