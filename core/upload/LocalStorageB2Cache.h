#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "core/stream/ClipCache.h"
#include "core/stream/VideoFormat.h"

// The cloud clip cache of one camera: it takes a stream client's enciphered pieces and
// builds the clips uploaded to cloud storage (Backblaze B2). This build keeps the cache's
// state (camera, schedule, header, upload address, counts of what it was fed) and uploads
// nothing yet. Owned by its client; the client calls init, pause, stop and updateUrl from
// the core thread and start and appendCacheFile from its stream thread, never together;
// every call takes the cache's lock.
class LocalStorageB2Cache : public ClipCache {
public:
    LocalStorageB2Cache() = default;
    // Stops the cache.
    ~LocalStorageB2Cache() override;
    LocalStorageB2Cache(const LocalStorageB2Cache&) = delete;
    LocalStorageB2Cache& operator=(const LocalStorageB2Cache&) = delete;

    bool init(uint32_t cameraId) override;
    void start(const t_VideoHeader& header, const std::string& extradata) override;
    bool appendCacheFile(uint32_t cameraId, bool isKey, uint32_t time, const std::string& cipher,
                         uint8_t& motionStatus) override;
    void pause() override;
    void stop() override;
    void updateUrl(uint32_t cameraId, const std::string& uploadUrl, const std::string& authorizationToken) override;
    void resetCurBitrateRatio() override;

    // Stores one clip as an S3 object (S3Upload::put, signed with Signature Version 4):
    // `host` the bucket's host name, `strHostResolve` "" or one entry "host:443:address"
    // that skips DNS, 30 s to connect and 180 s in all. Tests the running flag before the
    // request, before the transfer, about once a second during it and after it: a stop
    // gives "" with no report and ends a transfer within about a second. A transport
    // failure other than an unresolved name gives "" and one plain error frame (command 0)
    // naming the camera. The result texts are S3Upload's. Runs on the upload thread.
    std::string S3FileUpload(const std::string& secretKey, const std::string& fileName, const char* body,
                             uint64_t length, const std::string& host, std::string region,
                             const std::string& strHostResolve, std::string accessKeyId);
    // Whether the cache is started and not stopped; takes the lock for the read only.
    bool IsRuning();

    // What the cache holds, for the application and tests.
    struct State {
        uint32_t cameraId = 0;
        bool inSchedule = false;  // plan and schedule at init
        bool running = false;     // started and not stopped
        bool paused = false;
        bool waitingForUrl = true;
        std::string uploadUrl;
        std::string authorizationToken;
        std::string header;     // the 589 bytes as started
        std::string extradata;  // video then audio configuration
        int bitrateRatio = 100;
        int uploadStatus = 0;
        uint64_t clipBytes = 0;  // cipher bytes of the unfinished clip
        uint32_t keyFrames = 0;  // key-frame units of the unfinished clip
    };
    State state();

private:
    std::mutex m_lock;
    State m_state;
};
