/*
 * Serves one camera at a time between request threads, the periodic idle check and the reader's
 * thread. A request switches cameras under m_lifeLock, waits for segments without it, and then
 * lets the store answer. The reader's media goes into the store without that lock, and is dropped
 * while m_iCameraId is -1, the idle state.
 */
#include "core/firmware/hls/HlsServer.h"

#include <cstdio>
#include <thread>

#include "core/firmware/hls/HlsOpenStream.h"
#include "core/firmware/hls/PelHlsMemoryLive.h"
#include "core/foundation/PelTimestamp.h"
#include "core/foundation/SystemClock.h"

HlsServer* HlsServer::getInstance() {
    // Built once on first use and never deleted.
    static HlsServer* instance = new HlsServer();
    return instance;
}

HlsServer::HlsServer() : HlsServer(Settings{}, ReaderFactory{}) {}

HlsServer::HlsServer(Settings settings, ReaderFactory factory)
    : m_settings(settings),
      m_factory(std::move(factory)),
      m_lLastRequestTime(Pel::getTimestmap(0)),
      m_pHlsLive(std::make_unique<Pel::PelHlsMemoryLive>()) {
    if (!m_factory) {
        m_factory = [](int32_t cameraId, HlsServer& front) -> std::unique_ptr<Reader> {
            return std::make_unique<HlsOpenStream>(cameraId, &front);
        };
    }
}

HlsServer::~HlsServer() {
    std::lock_guard<std::mutex> lock(m_lifeLock);
    m_bJoining = true;
    if (m_pStream) m_pStream->stop();
    m_pStream.reset();
}

void HlsServer::autoStop() {
    if (getCameraId() == -1) return;
    // With idleSeconds at 60, a difference of 60 goes on serving and 61 stops it.
    if (Pel::getTimestmap(0) - m_lLastRequestTime.load() > m_settings.idleSeconds) stopWork();
}

void HlsServer::stopWork() {
    // Idle with nothing to reap: no lock, nothing printed.
    if (getCameraId() == -1 && !m_bReaderEnded.load()) return;
    std::lock_guard<std::mutex> lock(m_lifeLock);
    stopLocked();
}

void HlsServer::reapLocked() {
    if (!m_pStream) return;
    // Raised before stop() joins. The reader may be in onEnd, trying for the lock held here; the
    // flag makes it give up, and without it each would wait for the other.
    m_bJoining = true;
    m_pStream->stop();
    m_pStream.reset();
    m_bJoining = false;
    m_bReaderEnded = false;
}

void HlsServer::stopLocked() {
    // The reader is joined first, so none of its callbacks can write into the store while it is
    // being emptied.
    reapLocked();
    if (getCameraId() == -1) return;
    m_pHlsLive->cleanData();
    m_iCameraId = -1;
    std::printf("HLS:stop work\n");
    std::fflush(stdout);
}

void HlsServer::startWork(int32_t cameraId) {
    std::lock_guard<std::mutex> lock(m_lifeLock);
    startLocked(cameraId);
}

void HlsServer::startLocked(int32_t cameraId) {
    if (getCameraId() != -1) return;
    // A reader that ended by itself is joined before its successor starts.
    reapLocked();
    m_pHlsLive->cleanData();
    // Set before the reader starts, since the callbacks discard everything while the id is -1.
    m_iCameraId = cameraId;
    std::printf("HLS:start work[cameraId:%d]\n", cameraId);
    std::fflush(stdout);
    // Cleared before the new reader starts; clearing it afterwards could erase the end of a stream
    // that failed at once.
    m_bStreamEnd = false;
    if (cameraId == -1) return;
    m_pStream = m_factory(cameraId, *this);
    if (!m_pStream || !m_pStream->start()) {
        // No thread: nothing to join; the front goes idle at once.
        m_pStream.reset();
        m_pHlsLive->cleanData();
        m_iCameraId = -1;
        std::printf("HLS:stop work\n");
        std::fflush(stdout);
    }
}

bool HlsServer::getChcheFile(int32_t cameraId, std::string fileName, std::string token, std::string& response) {
    std::printf("HLS:request[cameraId:%d][file:%s]\n", cameraId, fileName.c_str());
    std::fflush(stdout);
    {
        std::lock_guard<std::mutex> lock(m_lifeLock);
        // A reader that ended by itself has left the id at -1, so the next request comes through
        // here and starts a new one.
        if (getCameraId() != cameraId) {
            stopLocked();
            startLocked(cameraId);
        }
        m_lLastRequestTime = Pel::getTimestmap(0);
    }
    // The lock is free during the wait, so onEnd and other requests can go on. The index is that
    // of the open segment: 2 means 0 and 1 are closed. The default settings allow 151 sleeps,
    // about 15.1 seconds.
    int32_t n = m_pHlsLive->getSegmentIndex();
    int sleeps = 0;
    while (n < 2) {
        if (sleeps > m_settings.waitTries) break;
        SystemClock::current().sleepMicros(m_settings.waitMicros);
        ++sleeps;
        n = m_pHlsLive->getSegmentIndex();
        if (m_bStreamEnd.load()) break;
    }
    m_pHlsLive->getChcheFile(cameraId, std::move(fileName), std::move(token), response);
    return true;
}

void HlsServer::onMediaInfo(HlsMediaInfo info) {
    if (getCameraId() == -1) return;
    m_pHlsLive->setTimeBase(static_cast<uint32_t>(info.iVideoFrequency), static_cast<uint32_t>(info.iAudioFrequency));
}

void HlsServer::onData(int type, uint32_t timestamp, std::string& bytes) {
    if (getCameraId() == -1) return;
    if (type == 0)
        m_pHlsLive->videoData(timestamp, bytes);
    else
        m_pHlsLive->audioData(timestamp, bytes);
}

void HlsServer::onEnd(bool endedByItself) {
    if (!endedByItself || getCameraId() == -1) return;
    // The reader cannot join itself: it is marked ended here and joined by the next stop or
    // start. A lifecycle path that is joining this reader already holds the lock; then it
    // does the stopping.
    std::unique_lock<std::mutex> lock(m_lifeLock, std::defer_lock);
    while (!lock.try_lock()) {
        if (m_bJoining.load()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (getCameraId() == -1) return;
    // Lets stopWork() past its idle test although the id is -1, so the finished thread gets
    // joined.
    m_bReaderEnded = true;
    m_pHlsLive->cleanData();
    m_iCameraId = -1;
    std::printf("HLS:stop work\n");
    std::fflush(stdout);
    // Last: a request waiting for segments wakes to a front already idle.
    m_bStreamEnd = true;
}
