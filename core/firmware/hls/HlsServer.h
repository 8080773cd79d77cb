#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/firmware/hls/HlsMediaInfo.h"

namespace Pel {
class PelHlsMemoryLive;
}

// The HLS front: serves one camera at a time. A request names a camera and a file; the front
// switches the segment store to that camera by starting its stream reader, waits until the
// store holds two closed segments, and lets the store write the answer. The reader hands its
// media back through onMediaInfo/onData/onEnd. Without a request for more than the idle
// time the reader is stopped and the store emptied.
//
// One lifecycle lock serialises starting, stopping, switching and reaping readers, so each
// reader is stopped and deleted exactly once. The idle state is an atomic read: the core
// thread's tick never waits on the lock while nothing is served.
class HlsServer : public HlsStreamSink {
public:
    // What the front drives of a reader (HlsOpenStream; tests put their own in).
    class Reader {
    public:
        virtual ~Reader() = default;
        // Starts the reading thread; false when it could not be made.
        virtual bool start() = 0;
        // Ends the thread and joins it; a thread that ended by itself is joined too.
        virtual void stop() = 0;
    };
    using ReaderFactory = std::function<std::unique_ptr<Reader>(int32_t cameraId, HlsServer& front)>;

    struct Settings {
        // A camera is stopped once the clock reads more than this after its last request.
        int64_t idleSeconds = 60;
        // A request sleeps at most waitTries + 1 times, waitMicros each, for two segments.
        int waitTries = 150;
        uint32_t waitMicros = 100000;
    };

    static HlsServer* getInstance();

    // A front of its own (tests); the singleton uses the defaults and HlsOpenStream.
    HlsServer();
    HlsServer(Settings settings, ReaderFactory factory);
    ~HlsServer() override;
    HlsServer(const HlsServer&) = delete;
    HlsServer& operator=(const HlsServer&) = delete;

    // Stops serving when the last request is more than the idle time ago; returns at once
    // while idle.
    void autoStop();
    // Stops serving now (and reaps a reader that ended by itself); at once while idle.
    void stopWork();
    // Starts serving `cameraId` unless a camera is served already.
    void startWork(int32_t cameraId);
    // Answers one request into `response` (a whole HTTP answer, 200 or 404). Always true.
    bool getChcheFile(int32_t cameraId, std::string fileName, std::string token, std::string& response);

    // The reader's callbacks, on its thread.
    void onMediaInfo(HlsMediaInfo info) override;
    void onData(int type, uint32_t timestamp, std::string& bytes) override;
    void onEnd(bool endedByItself) override;

    int32_t getCameraId() const { return m_iCameraId.load(); }
    bool streamEnded() const { return m_bStreamEnd.load(); }
    Pel::PelHlsMemoryLive& store() { return *m_pHlsLive; }

private:
    // Both with m_lifeLock held.
    void stopLocked();
    void startLocked(int32_t cameraId);
    void reapLocked();

    Settings m_settings;
    ReaderFactory m_factory;
    std::mutex m_lifeLock;
    std::atomic<bool> m_bStreamEnd{false};
    std::atomic<int32_t> m_iCameraId{-1};
    std::atomic<int64_t> m_lLastRequestTime;
    std::unique_ptr<Pel::PelHlsMemoryLive> m_pHlsLive;
    std::unique_ptr<Reader> m_pStream;
    // Set while a lifecycle path joins the reader: its onEnd must not wait for the lock.
    std::atomic<bool> m_bJoining{false};
    // A reader ended by itself and waits to be joined.
    std::atomic<bool> m_bReaderEnded{false};
};
