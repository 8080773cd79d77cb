#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/stream/VideoFormat.h"

// The cloud clip cache of one camera as a stream client sees it: it takes the enciphered
// stream pieces and builds the clips that go to cloud storage. Cloud storage upload
// implements it (LocalStorageB2Cache, core/upload) and the start root installs the factory;
// tests install a recording fake. A client owns its cache, makes and removes it on the core
// thread and starts and feeds it on its stream thread, never both at once.
class ClipCache {
public:
    using Factory = std::function<std::unique_ptr<ClipCache>()>;

    // Stops the cache and releases it.
    virtual ~ClipCache() = default;

    // Remembers the camera id; notes whether the camera has a storage plan and is inside a
    // schedule now. Starts no thread. True.
    virtual bool init(uint32_t cameraId) = 0;
    // The stream's 589-byte header (big-endian) and its codec configuration (video, then
    // audio; no fill), copied for the stored header of every clip. Starts (or resumes) the
    // cache.
    virtual void start(const t_VideoHeader& header, const std::string& extradata) = 0;
    // One enciphered piece: a key-frame unit (`isKey` with its time in ms) or a chain run
    // (false, 0). May change the caller's motion byte. The clients do not use the result.
    virtual bool appendCacheFile(uint32_t cameraId, bool isKey, uint32_t time, std::string_view cipher,
                                 uint8_t& motionStatus) = 0;
    // The same, for a piece that lies in `owner` (the payload the viewers share): a cache may
    // keep the reference instead of a copy. By default the piece is copied.
    virtual bool appendSharedPiece(uint32_t cameraId, bool isKey, uint32_t time,
                                   std::shared_ptr<const std::string> /*owner*/, std::string_view cipher,
                                   uint8_t& motionStatus) {
        return appendCacheFile(cameraId, isKey, time, cipher, motionStatus);
    }
    // True while a motion report is still being made into clips (waiting for its pre-roll, or
    // building its continuation): the client keeps its motion byte set until then. Called on
    // the feeding thread, right after a piece.
    virtual bool holdsMotion() { return false; }
    // Drops the unfinished clip and waits for the next start.
    virtual void pause() = 0;
    // Ends the cache's uploads and drops the queued clips.
    virtual void stop() = 0;
    // Upload address and token answering the cache's latest request, whose frame sequence
    // number is `sequence`; an answer under another number is ignored.
    virtual void updateUrl(uint32_t sequence, const std::string& uploadUrl, const std::string& authorizationToken) = 0;
    // Back to the full bitrate ratio (100).
    virtual void resetCurBitrateRatio() = 0;

    // A new cache from the installed factory; null when none is installed (no cloud
    // recording). Any thread.
    static std::unique_ptr<ClipCache> make();
    // Installs the process's factory; an empty one removes it. Any thread.
    static void installFactory(Factory factory);
};
