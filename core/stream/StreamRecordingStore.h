#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/stream/VideoFormat.h"

// The local recording store as the stream clients see it. Local storage (core/storage)
// sits beside this library and uses its formats, so it implements this interface
// (LocalStorageStreamStore) and the start root installs it. With none installed a client
// records nothing locally: every call fails.
class StreamRecordingStore {
public:
    virtual ~StreamRecordingStore() = default;

    // Opens the camera's recording file. `header` is the prepared (big-endian) stream
    // header, `config` the video configuration followed by the audio one. False when the
    // store refuses (off, no key, the camera already recording, the file not made).
    virtual bool createCacheFile(uint32_t cameraId, const t_VideoHeader& header, const std::string& config) = 0;
    // One enciphered piece: a key-frame unit (flag set, its time) or a chain run (flag
    // clear, time 0), with the motion byte. False when it could not be written.
    virtual bool appendCacheFile(uint32_t cameraId, bool keyFrame, uint32_t time, std::string_view piece,
                                 uint8_t motion) = 0;
    // Ends the camera's recording, dropping its unfinished file. False when there was none.
    virtual bool clearCache(uint32_t cameraId) = 0;
    // Finishes the camera's open file (kept by the store's rules); `clear` also ends the
    // recording. False when nothing was kept.
    virtual bool saveCacheToLocalStorage(uint32_t cameraId, bool clear) = 0;

    // The installed store, or null. Any thread.
    static StreamRecordingStore* current();
    // Installs the process's store (nullptr removes it); the caller keeps ownership and
    // keeps it alive while installed.
    static void install(StreamRecordingStore* store);
};
