#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/account/AccountLists.h"

class CacheDB;

// The hub's detection worker: one thread that takes the detection work items one at a time
// (newest of the highest priority), classifies sounds and snapshots through the detector
// port, and reports what the camera's settings ask for as 0x41 events: a push after more
// than 600 s without that label on that camera, otherwise at most one silent event a
// minute. Made by the first getInstance (the core start makes it); its worker thread is
// named "velqon-detect" and idles until the application installs the detector port.
class AIService {
public:
    // The application's detector entries (the shell installs its own at core start; tests
    // script them). Called on the worker thread only, one call at a time.
    struct Detector {
        // Sound samples (16 kHz mono float) -> JSON array of {"label", "score", "index"}.
        std::function<std::string(float* samples, size_t count)> detect;
        // JPEG -> JSON array of {"label", "score", "x0", "y0", "x1", "y1"}, best first.
        std::function<std::string(void* jpeg, unsigned long length)> infer;
        // JPEG -> JPEG `width` wide (height 0 keeps the aspect); "" when it does not decode.
        std::function<std::string(const void* jpeg, int length, int width, int height)> resizeJpeg;
        bool complete() const { return detect && infer && resizeJpeg; }
    };

    // The eight detection settings of a camera's parameters text.
    struct Settings {
        bool soundCry = true;
        bool soundBark = true;
        bool soundSiren = true;
        bool soundOther = true;
        bool motionDetect = true;
        bool motionPerson = true;
        bool motionAnimal = true;
        bool motionVehicle = true;
        // Empty or not JSON: all true; JSON that is not an object reads as an empty object.
        // The sound four default to true only while "ai_sound_cry" is absent, the motion
        // four only while "ai_motion_Person" is; otherwise an absent key is false.
        static Settings fromParameters(const std::string& text);
        bool anySound() const { return soundCry || soundBark || soundSiren || soundOther; }
    };

    // Sound label groups (whole texts compared).
    enum class SoundGroup { Ignored, Cry, Bark, Siren, Other };
    static SoundGroup soundGroup(const std::string& label);
    // Whether an object label is reportable under the settings.
    static bool objectReportable(const std::string& label, const Settings& settings);

    // The best entry of a classifier answer: the first entry whose "score" beats every
    // earlier one and the starting threshold; false when none did (or not an array).
    static bool bestEntry(const std::string& answer, double threshold, std::string& label, double& score,
                          bool* personSeen = nullptr);

    // The process's service; the first call creates it and starts its worker thread
    // (threads racing on the first call get one service and one worker). Any thread.
    static AIService* getInstance();
    // Installs the process's detector port; the service made by getInstance judges nothing
    // until a complete one is installed. Any thread.
    static void installDetector(Detector detector);

    // A service of its own on `queue` with its own detector, without a thread unless asked
    // (tests drive it with runOnce, or start its worker).
    AIService(CacheDB* queue, Detector detector, bool startWorker = false);

    // Asks the worker to clear its per-camera push timers before it takes its next item
    // (the account's arm level changed). Any thread.
    void resetTimers() { m_bResetTimers = true; }
    // Whether a reset is asked and not yet taken; the worker takes it (clearing the
    // request) at the top of each pass. Any thread.
    bool isTimerResetPending() const { return m_bResetTimers.load(); }
    bool takeTimerReset() { return m_bResetTimers.exchange(false); }

    // One pass of the worker: takes a pending timer reset, then judges and removes (or turns
    // into a face check) the next item. False when the queue had nothing, or the detector is
    // not installed. Worker thread (or a test's thread on a service without one).
    bool runOnce();

    // Ends and joins the worker; later passes do nothing. Any thread but the worker.
    void stop();

    // The worker thread's id; never a caller's. Any thread.
    std::thread::id workerId() const { return m_thread.get_id(); }

    // Sends one event report (0x41, AES, to the cloud server) for a camera of the account:
    // type 1 motion or 2 sound; nothing for an unknown camera or another type. Marks the
    // camera's stream client for motion. Dropped by the link outside the signed-in state.
    static void sendEvent(int type, int cameraId, const std::string& tag, int score, int timestamp,
                          const std::string& snapshotUrl, bool nopush, bool noemail, bool nosecurity);
    // The body sendEvent sends, for a camera named `name`. Pure.
    static std::string eventBody(int type, int cameraId, const std::string& name, const std::string& tag, int score,
                                 int timestamp, const std::string& snapshotUrl, bool nopush, bool noemail,
                                 bool nosecurity);
    // Uploads a JPEG to the account's bucket as a public object and returns its path-style
    // address; "" when the JPEG is empty, credentials are missing or the upload failed.
    static std::string uploadSnapshot(const std::string& jpeg, int cameraId);
    // The shared snapshot's object key: the plan prefix ("1d/" for no plan or "4h/"),
    // "share/", the uuid, ".jpg". Pure.
    static std::string snapshotKey(const strTag_Storage_Space& plan, const std::string& uuid);

    ~AIService();
    AIService(const AIService&) = delete;
    AIService& operator=(const AIService&) = delete;

private:
    AIService();
    void run();
    // The item being judged, as taken from the queue.
    struct Item {
        std::string uuid;
        int cameraId = 0;
        int size = 0;
        bool checkFace = false;
        int timestamp = 0;
        int now = 0;
    };
    bool detector(Detector& out);
    void removeItem(const Item& item);
    bool droppedAfterReport(const std::string& cameraKey, const Item& item);
    void judgeSound(const Item& item);
    void judgeMotion(const Item& item);
    void report(const std::string& key, int type, const Item& item, const std::string& label, int score);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // The worker loops while true.
    bool m_bRunning = true;
    std::atomic<bool> m_bResetTimers{false};
    const bool m_usesInstalledDetector;
    Detector m_detector;
    CacheDB* m_cacheDB = nullptr;
    // Worker thread only: the item buffer (malloc, grows to the largest payload) and timers.
    void* m_pBuffer = nullptr;
    int m_iBufferSize = 0;
    std::map<std::string, int> m_mapCameraTime;
    std::map<std::string, int> m_mapDetectTime;
    std::map<std::string, int> m_mapReportTime;
    std::thread m_thread;
};
