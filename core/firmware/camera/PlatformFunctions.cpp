/*
 * Receives the media platform's C callbacks and passes them on: pictures and scan data to
 * AccountData, sound to AudioController, motion and faces to the installed sinks. Recording audio
 * instead waits in a bounded list until the platform fetches it. Because callbacks arrive on the
 * platform's threads, the list and the snapshot count each have a lock, the credential receiver
 * has a mutex, and the single numbers are atomics.
 */
#include "core/firmware/camera/PlatformFunctions.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>

#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/firmware/camera/PlatformEvents.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/LinuxLock.h"
#include "core/foundation/Log.h"
#include "core/foundation/ScopedLock.h"
#include "core/stream/AudioController.h"

namespace {

// Held for every access to listRecordingData, including the copy out in getRecordingAudioData.
LinuxLock lockRecording;
std::list<std::string> listRecordingData;
std::atomic<size_t> g_recordingChunkCap{platform::kDefaultRecordingChunkCap};

LinuxLock lockGetSnapshot;
// Guarded by lockGetSnapshot; startGetSnapshot and endGetSnapshot keep it within 0 to 2.
uint8_t uGetSnapshot = 0;

std::atomic<int> handler_create_failed{0};
constexpr int kFailuresBeforeReport = 200;

std::atomic<int> g_motionX{0};
std::atomic<int> g_motionY{0};
std::atomic<int> g_motionXEn{0};
std::atomic<int> g_motionYEn{0};

std::mutex g_receiverMutex;
platform::CredentialReceiver g_receiver;

// The platform's audio devices; nothing here opens them.
pthread_t play_pcm_thread_id2 = 0;
pthread_t play_thread_id = 0;
[[maybe_unused]] intptr_t play_pcm_groupfd2 = 0;
intptr_t play_groupfd = 0;
intptr_t audio_groupfd = 0;
std::atomic<int> pb_exit{0};
std::atomic<int> audio_enc_exit{0};

void* emptyPlayback(void*) { return nullptr; }

// Copies the platform's buffer, so the result outlives the callback. Null data or a length of 0 or
// less gives an empty string, which also keeps a negative length out of the size_t cast.
std::string bytes(const unsigned char* data, int length) {
    if (!data || length <= 0) return {};
    return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
}

// Type 2 reports people; type 1 reports motion as true, and any other value, such as 0, reports
// motion as false. People are only ever reported as present here.
void reportMotion(int type, bool onlyEvent) {
    PlatformEvents* events = PlatformEvents::current();
    if (!events) return;
    if (type == 2) {
        events->updatePeopleStatus(true, onlyEvent);
    } else {
        events->updateMotionStatus(type == 1, onlyEvent);
    }
}

}  // namespace

namespace platform {

size_t recordingChunkCap() { return g_recordingChunkCap.load(); }
void setRecordingChunkCap(size_t bytes) { g_recordingChunkCap.store(bytes); }

size_t recordingQueueSize() {
    ScopedLock lock(&lockRecording);
    return listRecordingData.size();
}

int snapshotRequests() {
    ScopedLock lock(&lockGetSnapshot);
    return uGetSnapshot;
}

bool splitSoundWave(const unsigned char* data, size_t length, std::string& name, std::string& password) {
    if (!data || length == 0) return false;
    const void* found = nullptr;
    // Searching from the end lets the name contain line feeds but not the password: "a\nb\nc"
    // gives the name "a\nb" and the password "c". The test reads i before lowering it, so the
    // unsigned index stops after 0 without wrapping.
    for (size_t i = length; i-- > 0;) {
        if (data[i] == '\n') {
            found = data + i;
            break;
        }
    }
    // A line feed at the first byte would leave an empty name and is refused; one at the last byte
    // is accepted and gives an empty password.
    if (!found || found == data) return false;
    const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(found) - data);
    name.assign(reinterpret_cast<const char*>(data), at);
    password.assign(reinterpret_cast<const char*>(data) + at + 1, length - at - 1);
    return true;
}

void setCredentialReceiver(CredentialReceiver receiver) {
    std::lock_guard<std::mutex> guard(g_receiverMutex);
    g_receiver = std::move(receiver);
}

void resetHandlerCreateFailedCount() { handler_create_failed.store(0); }

}  // namespace platform

extern "C" {

void videoDetecteVlaue(int type) { reportMotion(type, false); }
void videoDetecteVlaueOnlyEvent(int type) { reportMotion(type, true); }

int videoYUVData(int width, int height, unsigned char* luma) {
    return AccountData::getInstance()->setScanData(width, height, reinterpret_cast<const char*>(luma));
}

void pushPCMAudioData(unsigned char* data, int length) {
    if (!data || length <= 0) return;
    AudioController::getInstance()->pushAudioData(bytes(data, length), false);
}

int pushSnapshotData(unsigned char* data, int length) {
    // The result is 0 whether the picture was passed on or ignored, so the caller cannot tell the
    // two apart.
    if (data && length > 0)
        AccountData::getInstance()->setSnapshotData(reinterpret_cast<const char*>(data), static_cast<uint32_t>(length));
    return 0;
}

int pushMotionSnapshotData(unsigned char* data, int length) {
    if (data && length > 0)
        AccountData::getInstance()->setMotionSnapshotData(reinterpret_cast<const char*>(data),
                                                          static_cast<uint32_t>(length));
    return 0;
}

void pushFaceSnapshotData(unsigned char* data, int length) {
    // Null or empty data still reaches an installed sink, as an empty string.
    if (FacePictureSink* sink = FacePictureSink::current()) sink->pushFaceImage(bytes(data, length));
}

// Only the low byte is kept: 256 becomes 0 and -1 becomes 255.
void setNightVision(int value) { AccountData::getInstance()->setNightVision(static_cast<uint8_t>(value & 0xFF)); }
int getightVision() { return AccountData::getInstance()->getNightVision(); }

void pushRecordingAudio(unsigned char* data, int length) {
    if (!data || length < 0) return;
    // Negative lengths have been refused above, so the cast is exact. With the default cap a chunk
    // of 2048 bytes passes and one of 2049 does not.
    if (static_cast<size_t>(length) > platform::recordingChunkCap()) {
        // A get copies into a buffer of the cap's size; a longer chunk would overrun it.
        log("pushRecordingAudio: chunk of %d bytes over the cap of %zu, dropped", length,
            platform::recordingChunkCap());
        return;
    }
    ScopedLock lock(&lockRecording);
    // The size is tested before the push, so a list of 50 still grows to 51. The next push finds
    // 51 and discards the whole backlog, not just its oldest chunk.
    if (listRecordingData.size() <= 50) {
        listRecordingData.push_back(bytes(data, length));
    } else {
        printf("listRecordingData.size() > 50\n");
        fflush(stdout);
        listRecordingData.clear();
    }
}

int getRecordingAudioData(unsigned char* out) {
    ScopedLock lock(&lockRecording);
    // An empty chunk, which a push of length 0 queues, is also returned as 0, the same result as
    // for an empty list.
    if (listRecordingData.empty() || !out) return 0;
    const std::string chunk = std::move(listRecordingData.front());
    listRecordingData.pop_front();
    // The caller passes no size, so its buffer must have room for the whole chunk.
    if (!chunk.empty()) memcpy(out, chunk.data(), chunk.size());
    return static_cast<int>(chunk.size());
}

void cleanRecordingList() {
    ScopedLock lock(&lockRecording);
    listRecordingData.clear();
}

void soundWaveSuccess(unsigned char* data, int length) {
    // A negative length must be refused before the cast, which would turn it into a huge size;
    // splitSoundWave itself refuses null data.
    if (length <= 0) return;
    std::string name;
    std::string password;
    if (!platform::splitSoundWave(data, static_cast<size_t>(length), name, password)) return;
    // Only the network name is printed; the password stays out of the output.
    printf("soundWaveSuccess %s\n", name.c_str());
    fflush(stdout);
    // The receiver is copied under the mutex and called after its release. It may therefore call
    // setCredentialReceiver without deadlocking, and a replacement made meanwhile does not destroy
    // the function being run.
    platform::CredentialReceiver receiver;
    {
        std::lock_guard<std::mutex> guard(g_receiverMutex);
        receiver = g_receiver;
    }
    if (receiver) {
        receiver(name, password);
    } else {
        AccountData::getInstance()->scanSuccess(name, password);
    }
}

void disMotionByTime(int seconds) {
    if (PlatformEvents* events = PlatformEvents::current()) events->disableMotion(seconds);
}

void startGetSnapshot() {
    ScopedLock lock(&lockGetSnapshot);
    // Starts beyond the second are not counted: three starts followed by two ends bring the count
    // back to 0.
    if (uGetSnapshot < 2) ++uGetSnapshot;
}

void endGetSnapshot() {
    ScopedLock lock(&lockGetSnapshot);
    if (uGetSnapshot > 0) --uGetSnapshot;
}

int checkFaceType() { return AccountData::getInstance()->checkCameraFaceType(); }

void handlerCreateFailed() {
    // fetch_add returns the count before this call, so the 200th failure computes 199 + 1 and
    // still returns, while the 201st goes on to report. Counting atomically gives concurrent
    // failures different numbers.
    if (handler_create_failed.fetch_add(1) + 1 <= kFailuresBeforeReport) return;
    // The report is sent as an array, even though it holds a single entry.
    MYJson::Value report(MYJson::arrayValue);
    report.append(AccountData::getInstance()->errorReport("handlerCreateFailed"));
    AccountData::cloudLink()->sendFrame(FRAME_CMD_ANALYTICS_REPORT, FRAME_CMD_REQ, jsonToString(report), 254,
                                        static_cast<uint32_t>(-1), true);
}

// Each value is atomic on its own, but x and y are not set or read as a pair: a reader may see a
// new x beside an old y.
void set_motion_x(int value) { g_motionX = value; }
void set_motion_y(int value) { g_motionY = value; }
void set_motion_x_en(int value) { g_motionXEn = value; }
void set_motion_y_en(int value) { g_motionYEn = value; }
int get_motion_x() { return g_motionX; }
int get_motion_y() { return g_motionY; }
int get_motion_x_en() { return g_motionXEn; }
int get_motion_y_en() { return g_motionYEn; }

void pushVideoData(unsigned char*, int, int, int) {}
void pushAudioVolume(unsigned char*, int) {}
void pushAudioData(unsigned char*, int) {}
void getPlayAudioData(unsigned char*, unsigned char*, int) {}

int startPCMAudioPlay(int) {
    const int rc = pthread_create(&play_pcm_thread_id2, nullptr, emptyPlayback, nullptr);
    if (rc != 0) {
        // pthread_create returns its error code and does not set errno, which perror reads.
        errno = rc;
        perror("Create au_thread[sample_send_audio_bitstream] failed");
        return -1;
    }
    // Nobody joins the platform's thread; it ends at once.
    pthread_detach(play_pcm_thread_id2);
    return 1;
}

void stopPCMAudioPlay() {}
int startAudioPlay(int) { return play_groupfd == 0 ? 1 : 0; }

void stopAudioPlay() {
    if (play_groupfd == 0) return;
    printf("stopAudioPlay 1\n");
    pb_exit = 1;
    pthread_join(play_thread_id, nullptr);
}

int startAudioRecord() {
    // The results run opposite to startAudioPlay: with its descriptor at 0 this returns 0, where
    // startAudioPlay returns 1.
    if (audio_groupfd != 0) return 1;
    audio_enc_exit = 0;
    return 0;
}

void stopAudioRecord() {}
void initAdvance() {}
void stopencodeh264Video() {}
void sample_get_snapshot() {}
void getMotionSnapshot(int, int) {}
void updateGetPic(bool) {}
}
