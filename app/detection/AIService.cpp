/*
 * Takes sound clips and snapshots from the CacheDB queue, has them classified by the detector's
 * functions and sends events for the findings a camera's settings ask for. The worker loops over
 * runOnce, which fetches one item into a shared buffer and discards it when too old; judgeSound or
 * judgeMotion then picks the best answer, checks it against the settings and calls report, which
 * chooses a full event, a silent one or none. Three timer maps, per camera or per finding, hold
 * back repeated work and events. Nothing leaves the queue until a complete detector is available.
 */
#include "app/detection/AIService.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "app/detection/CacheDB.h"
#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/SystemClock.h"
#include "core/hub/HubContral.h"
#include "core/upload/S3Upload.h"

namespace {

constexpr int kMaxAgeSeconds = 20;
constexpr int kCameraDropSeconds = 30;
constexpr int kPushQuietSeconds = 600;
constexpr int kSilentSpacingSeconds = 60;
constexpr int kSnapshotWidth = 600;
constexpr int kInitialBuffer = 1024;
// These two numbers also go out as the event's "type", so changing them changes the message.
constexpr int kTypeMotion = 1;
constexpr int kTypeSound = 2;

// Guards g_detector between installDetector, on any thread, and the worker that copies it.
std::mutex g_detectorLock;
AIService::Detector g_detector;

int nowSeconds() { return static_cast<int>(SystemClock::current().now().tv_sec); }

// Rounds to the nearest whole percent: 0.876 gives 88.
int scorePercent(double score) { return static_cast<int>(std::lround(score * 100.0)); }

// The labels must match exactly, including case and punctuation, so a detector that spells them
// differently falls through these lists.
bool oneOf(const std::string& label, std::initializer_list<const char*> labels) {
    for (const char* l : labels)
        if (label == l) return true;
    return false;
}

bool isAnimal(const std::string& label) {
    return oneOf(label, {"dog", "cat", "horse", "sheep", "cow", "bear", "bird"});
}
bool isVehicle(const std::string& label) { return oneOf(label, {"car", "truck", "bus", "motorcycle", "bicycle"}); }

}  // namespace

// Reads the switches in two groups, and one member stands for its whole group: without
// "ai_sound_cry" the four sound defaults stay, even if "ai_sound_bark" is present. The same holds
// for "ai_motion_Person" and the motion group. Empty or unreadable text gives all the defaults.
AIService::Settings AIService::Settings::fromParameters(const std::string& text) {
    Settings settings;
    MYJson::Value parameters;
    if (text.empty() || !jsonParse(text, parameters)) return settings;
    using JsonRead::hasMember;
    using JsonRead::readBool;
    // A value that is not an object has no members: every default below applies.
    if (hasMember(parameters, "ai_sound_cry")) {
        settings.soundCry = readBool(parameters, "ai_sound_cry");
        settings.soundBark = readBool(parameters, "ai_sound_bark");
        settings.soundSiren = readBool(parameters, "ai_sound_siren");
        settings.soundOther = readBool(parameters, "ai_sound_other");
    }
    if (hasMember(parameters, "ai_motion_Person")) {
        settings.motionDetect = readBool(parameters, "ai_motionDetect");
        settings.motionPerson = readBool(parameters, "ai_motion_Person");
        settings.motionAnimal = readBool(parameters, "ai_motion_Animal");
        settings.motionVehicle = readBool(parameters, "ai_motion_Vehicle");
    }
    return settings;
}

// Sorts a label into the group whose switch decides about it. Background sounds are ignored
// whatever the settings say, while a label in none of the lists lands in Other and depends on
// soundOther.
AIService::SoundGroup AIService::soundGroup(const std::string& label) {
    if (oneOf(label, {"Silence", "Inside, small room", "Inside, large room or hall", "Inside, public space",
                      "Outside, urban or manmade", "Outside, rural or natural", "Heart sounds, heartbeat"}))
        return SoundGroup::Ignored;
    if (oneOf(label, {"Crying, sobbing", "Baby cry, infant cry"})) return SoundGroup::Cry;
    if (oneOf(label, {"Dog", "Bark", "Domestic animals, pets", "Animal", "Whimper (dog)", "Canidae, dogs, wolves"}))
        return SoundGroup::Bark;
    if (oneOf(label, {"Car alarm", "Alarm", "Smoke detector, smoke alarm", "Fire alarm", "Siren"}))
        return SoundGroup::Siren;
    return SoundGroup::Other;
}

// Labels outside these three groups are not reportable under any setting. The master switch
// motionDetect is not looked at here; judgeMotion tests it before it runs the detector.
bool AIService::objectReportable(const std::string& label, const Settings& settings) {
    return (label == "person" && settings.motionPerson) || (isAnimal(label) && settings.motionAnimal) ||
           (isVehicle(label) && settings.motionVehicle);
}

// Finds the entry with the highest score strictly above the threshold. At threshold 0.5, scores of
// 0.5, 0.7 and 0.7 give the second entry: the first does not exceed the limit and the third does
// not beat the second. When nothing qualifies, or the answer is not an array, the result is false
// and `label` and `score` keep the caller's values.
bool AIService::bestEntry(const std::string& answer, double threshold, std::string& label, double& score,
                          bool* personSeen) {
    const MYJson::Value entries = jsonFromString(answer);
    bool taken = false;
    double best = threshold;
    if (!entries.isArray()) return false;
    for (MYJson::ArrayIndex i = 0; i < entries.size(); ++i) {
        const MYJson::Value& entry = entries[i];
        const std::string entryLabel = JsonRead::readString(entry, "label");
        // Noted before the score is compared, so a person counts as seen even when another object
        // wins or the score is too low.
        if (personSeen && entryLabel == "person") *personSeen = true;
        const double entryScore = JsonRead::readDouble(entry, "score");
        if (entryScore > best) {
            best = entryScore;
            label = entryLabel;
            score = entryScore;
            taken = true;
        }
    }
    return taken;
}

// The first call creates the service and with it starts the worker; the destructor stops it at
// process exit.
AIService* AIService::getInstance() {
    static AIService instance;
    return &instance;
}

// Can be called before or after the service is made, since the worker copies the detector anew for
// each round.
void AIService::installDetector(Detector detector) {
    {
        std::lock_guard<std::mutex> lock(g_detectorLock);
        g_detector = std::move(detector);
    }
}

// The thread starts last, once every member it reads exists; named here, so it bears its
// name once getInstance returns.
AIService::AIService()
    : m_usesInstalledDetector(true),
      m_cacheDB(CacheDB::getInstance()),
      m_pBuffer(malloc(kInitialBuffer)),
      m_iBufferSize(kInitialBuffer),
      m_thread(&AIService::run, this) {
    pthread_setname_np(m_thread.native_handle(), "velqon-detect");
}

// Uses the given queue and detector instead of the shared ones. Without startWorker no thread
// exists and the caller drives runOnce itself; otherwise the thread starts in the body, after the
// members have their values.
AIService::AIService(CacheDB* queue, Detector detector, bool startWorker)
    : m_usesInstalledDetector(false),
      m_detector(std::move(detector)),
      m_cacheDB(queue),
      m_pBuffer(malloc(kInitialBuffer)),
      m_iBufferSize(kInitialBuffer) {
    if (startWorker) m_thread = std::thread(&AIService::run, this);
}

AIService::~AIService() {
    // The worker must have ended before the buffer is freed, because it may be classifying from
    // it.
    stop();
    free(m_pBuffer);
}

// Can be called more than once: after the first join the thread is no longer joinable.
void AIService::stop() {
    {
        // Changing the flag under the mutex closes the gap between the worker's check and its
        // sleep, in which the wake-up would otherwise be lost.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bRunning = false;
    }
    m_wake.notify_all();
    // A thread cannot join itself, so a stop called on the worker only clears the flag, and the
    // loop ends after the current item.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

// Copies the installed detector under the lock, so that classification runs on the worker's own
// copy without holding it. A service made with its own detector leaves `out` as it is and just
// checks that it is complete.
bool AIService::detector(Detector& out) {
    if (m_usesInstalledDetector) {
        std::lock_guard<std::mutex> lock(g_detectorLock);
        out = g_detector;
    }
    return out.complete();
}

void AIService::run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_bRunning) return;
        }
        // True means an item was dealt with, so a backlog is worked off without pauses.
        if (runOnce()) continue;
        // Nothing queued (or no detector yet): a second's pause that a stop cuts short.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return !m_bRunning; });
    }
}

bool AIService::runOnce() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bRunning) return false;
    }
    // Until the engines' entries are installed nothing is taken (a reset stays asked).
    if (!detector(m_detector)) return false;
    // The request is only flagged from outside and carried out here, so the maps are cleared by
    // the thread that uses them. The exchange makes one request clear them once.
    if (m_bResetTimers.exchange(false)) {
        m_mapCameraTime.clear();
        m_mapDetectTime.clear();
        m_mapReportTime.clear();
    }
    Item item;
    int type = 0;
    item.size = m_iBufferSize;
    // The buffer goes in by address together with its capacity, so the call can replace it with a
    // larger one; a reported size above the old capacity then becomes the new capacity below. An
    // empty uuid means there was nothing to take.
    item.uuid = m_cacheDB->getAICache(&item.cameraId, &type, &m_pBuffer, &item.size, &item.checkFace, &item.timestamp);
    if (item.uuid.empty()) return false;
    // One time is taken per item and used for its age and all its timers, so a slow classification
    // does not shift the limits.
    item.now = nowSeconds();
    const int age = item.now - item.timestamp;
    log("AIService: getAICache %i: %s, total num %i, total size %i, delay %i", type, item.uuid.c_str(),
        m_cacheDB->totalNumber(), m_cacheDB->totalSize(), age);
    if (item.size > m_iBufferSize) m_iBufferSize = item.size;
    // An item 20 s old is still judged, one of 21 s is removed without running the detector. This
    // lets the worker catch up after a delay instead of reporting old scenes.
    if (age > kMaxAgeSeconds) {
        removeItem(item);
        return true;
    }
    switch (type) {
        case CacheDB::AI_TYPE_SOUND:
            log("AIService: AI_TYPE_SOUND");
            judgeSound(item);
            break;
        case CacheDB::AI_TYPE_MOTION:
            log("AIService: AI_TYPE_MOTION");
            judgeMotion(item);
            break;
        default:
            log("AIService: AI_TYPE_FACE");
            removeItem(item);
            break;
    }
    return true;
}

void AIService::removeItem(const Item& item) {
    // The total shrinks only when the removal succeeded, so an item that has already left the
    // queue is not subtracted twice.
    if (m_cacheDB->removeAICache(item.uuid)) m_cacheDB->lowerTotalSize(item.size);
}

// A camera's items of one kind are dropped unclassified for 30 s after a reportable one.
bool AIService::droppedAfterReport(const std::string& cameraKey, const Item& item) {
    // After a report at second 1000, an item at 1029 is dropped and one at 1030 is judged again. A
    // camera without an entry reads as 0 and passes. The time compared is that of processing, not
    // of recording.
    if (m_mapCameraTime[cameraKey] <= item.now - kCameraDropSeconds) return false;
    removeItem(item);
    log("AIService: ignore");
    return true;
}

// Judges one sound clip and removes it from the queue on every path: through droppedAfterReport on
// the early return, otherwise at the end. An unknown camera, or one with its sound switches off,
// costs no detector run.
void AIService::judgeSound(const Item& item) {
    const strTag_Camera_Info camera =
        AccountData::getInstance()->getCameraInfoByID(static_cast<uint32_t>(item.cameraId));
    if (camera.iCameraId != 0) {
        const std::string cameraKey = "sound_" + KZBUtils::itoa(item.cameraId);
        if (droppedAfterReport(cameraKey, item)) return;
        const Settings settings = Settings::fromParameters(camera.strParameters);
        if (settings.anySound()) {
            const std::string answer =
                m_detector.detect(static_cast<float*>(m_pBuffer), static_cast<size_t>(item.size) / sizeof(float));
            log("AIService: sound ret %s", answer.c_str());
            std::string label;
            double score = 0;
            // No entry above 0.5 is treated like background noise, so both end in the same place.
            const SoundGroup group = bestEntry(answer, 0.5, label, score) ? soundGroup(label) : SoundGroup::Ignored;
            if (group != SoundGroup::Ignored) {
                log("AIService: sound detected: %s %f", label.c_str(), score);
                const bool reportable = group == SoundGroup::Cry     ? settings.soundCry
                                        : group == SoundGroup::Bark  ? settings.soundBark
                                        : group == SoundGroup::Siren ? settings.soundSiren
                                                                     : settings.soundOther;
                if (reportable) {
                    const std::string key = label + "_sound_" + KZBUtils::itoa(item.cameraId);
                    // Set before report decides what to send, so the 30 s pause begins even when
                    // the event itself is held back. The "sound_" key keeps it apart from the
                    // pause for motion.
                    m_mapCameraTime[cameraKey] = item.now;
                    log("AIService: process %s", key.c_str());
                    report(key, kTypeSound, item, label, scorePercent(score));
                }
            }
        }
    }
    removeItem(item);
}

// Judges one snapshot. Only the highest-scoring object can be reported, but a person anywhere in
// the answer can still lead to a face check, so the item's fate is settled at the end and not
// where the report is made.
void AIService::judgeMotion(const Item& item) {
    bool personSeen = false;
    const strTag_Camera_Info camera =
        AccountData::getInstance()->getCameraInfoByID(static_cast<uint32_t>(item.cameraId));
    if (camera.iCameraId != 0) {
        const std::string cameraKey = "motion_" + KZBUtils::itoa(item.cameraId);
        // A dropped snapshot goes, never to a face check.
        if (droppedAfterReport(cameraKey, item)) return;
        const Settings settings = Settings::fromParameters(camera.strParameters);
        if (settings.motionDetect && (settings.motionPerson || settings.motionAnimal || settings.motionVehicle)) {
            const std::string answer = m_detector.infer(m_pBuffer, static_cast<unsigned long>(item.size));
            log("AIService: img ret %s", answer.c_str());
            std::string label;
            double score = 0;
            // With threshold 0 any positive score can win; unlike for sounds, no minimum
            // confidence is asked here.
            if (bestEntry(answer, 0.0, label, score, &personSeen)) {
                log("object detected: %s %f", label.c_str(), score);
                if (objectReportable(label, settings)) {
                    const std::string key = label + "_motion_" + KZBUtils::itoa(item.cameraId);
                    m_mapCameraTime[cameraKey] = item.now;
                    log("AIService: process %s", key.c_str());
                    report(key, kTypeMotion, item, label, scorePercent(score));
                }
            }
        }
    }
    // The item must not be removed when it goes on to the face check, since changeToFaceCheck
    // finds it by its uuid.
    if (personSeen && item.checkFace)
        m_cacheDB->changeToFaceCheck(item.uuid);
    else
        removeItem(item);
}

// Limits events per finding, with keys such as "dog_motion_7" for label, kind and camera. A new
// finding sends a full event, and so does one absent for more than 600 s. Repeats in between send
// at most one silent event in over 60 s.
void AIService::report(const std::string& key, int type, const Item& item, const std::string& label, int score) {
    const int now = item.now;
    // Repeats push this time forward, so the 600 s count from the last reportable detection, not
    // from the last full event. Detections at seconds 1000 and 1500 put the next full event at
    // 2101 or later.
    if (m_mapDetectTime[key] + kPushQuietSeconds < now) {
        m_mapDetectTime[key] = now;
        m_mapReportTime[key] = now;
        std::string url;
        if (type == kTypeMotion) {
            // The snapshot is uploaded before the event is sent because the event carries its
            // address; if resizing or uploading fails, the event goes out without one.
            const std::string resized = m_detector.resizeJpeg(m_pBuffer, item.size, kSnapshotWidth, 0);
            url = uploadSnapshot(resized, item.cameraId);
        }
        sendEvent(type, item.cameraId, label, score, item.timestamp, url, false, false, false);
        return;
    }
    m_mapDetectTime[key] = now;
    // A silent event, marked nopush and noemail, needs more than 60 s since the last event of this
    // key: after one at 1000, the next can go at 1061. It carries no snapshot.
    if (m_mapReportTime[key] + kSilentSpacingSeconds < now) {
        m_mapReportTime[key] = now;
        sendEvent(type, item.cameraId, label, score, item.timestamp, "", true, true, false);
    }
}

// Builds the event's JSON. A person at 87 on a camera named Porch gets the title "Camera Porch
// caught one person (87%)". A type other than motion or sound gives an empty text, which sendEvent
// takes as nothing to send.
std::string AIService::eventBody(int type, int cameraId, const std::string& name, const std::string& tag, int score,
                                 int timestamp, const std::string& snapshotUrl, bool nopush, bool noemail,
                                 bool nosecurity) {
    std::string title;
    const std::string percent = KZBUtils::itoa(score);
    if (type == kTypeMotion)
        title = "Camera " + name + " caught one " + tag + " (" + percent + "%)";
    else if (type == kTypeSound)
        title = "Camera " + name + " detected " + tag + " sound (" + percent + "%)";
    else
        return {};
    MYJson::Value body(MYJson::objectValue);
    body["type"] = type;
    body["cameraId"] = cameraId;
    body["nopush"] = nopush;
    body["noemail"] = noemail;
    body["nosecurity"] = nosecurity;
    body["timestamp"] = timestamp;
    body["title"] = title;
    body["Score"] = score;
    // The tag's member name depends on the kind, and an empty tag or address leaves its member out
    // altogether.
    if (!tag.empty()) body[type == kTypeMotion ? "MotionTag" : "SoundTag"] = tag;
    if (!snapshotUrl.empty()) body["SnapshotUrl"] = snapshotUrl;
    return jsonToString(body);
}

void AIService::sendEvent(int type, int cameraId, const std::string& tag, int score, int timestamp,
                          const std::string& snapshotUrl, bool nopush, bool noemail, bool nosecurity) {
    AccountData* account = AccountData::getInstance();
    // The camera is looked up again because classification and upload take time, and it may have
    // left the account meanwhile; the event is then dropped.
    const strTag_Camera_Info camera = account->getCameraInfoByID(static_cast<uint32_t>(cameraId));
    if (camera.iCameraId == 0) return;
    if (HubContral* hub = account->getHubContral()) hub->setMotionStatusByCameraId(camera.iCameraId);
    const std::string body =
        eventBody(type, cameraId, camera.strName, tag, score, timestamp, snapshotUrl, nopush, noemail, nosecurity);
    if (body.empty()) return;
    // The link sends it only while signed in; a refused frame is not retried.
    AccountData::cloudLink()->sendFrame(FRAME_CMD_EVENT_PRODUCE, FRAME_CMD_REQ, body, FRAME_ENCRYPT_AES,
                                        FRAME_DEST_SERVER, true);
}

// Picks the storage folder by the camera's plan. Billing id -1 falls back to "4h/", and that
// prefix is always replaced by "1d/", also when a plan names it. Without a plan and with uuid "ab"
// the key is "1d/share/ab.jpg". A plan's prefix must end with its own slash, as none is added.
std::string AIService::snapshotKey(const strTag_Storage_Space& plan, const std::string& uuid) {
    std::string prefix = "4h/";
    if (plan.iBillingId != -1) prefix = plan.strPrefix;
    if (prefix == "4h/") prefix = "1d/";
    return prefix + "share/" + uuid + ".jpg";
}

// Returns the stored picture's address, or an empty text when there is no picture, an account
// value is missing or the upload fails.
std::string AIService::uploadSnapshot(const std::string& jpeg, int cameraId) {
    if (jpeg.empty()) return {};
    AccountData* account = AccountData::getInstance();
    const std::string secret = account->getSecretAccessKey();
    const std::string keyId = account->getAccessKeyId();
    const std::string bucket = account->getS3Bucket();
    const std::string region = account->getS3Region();
    if (secret.empty() || keyId.empty() || bucket.empty() || region.empty()) return {};
    // A fresh UUID for each upload keeps one snapshot from overwriting another.
    const std::string key =
        snapshotKey(account->getStorageSpaceDataByCameraId(static_cast<uint32_t>(cameraId)), KZBUtils::getUUID());
    const std::string answer = S3FileUpload_main(secret, key, jpeg.data(), jpeg.size(), bucket, region, keyId);
    // Success is the 32-character ETag; failures are a three-character status or "".
    if (answer.size() <= 4) return {};
    return S3Upload::objectUrl(bucket, region, key);
}
