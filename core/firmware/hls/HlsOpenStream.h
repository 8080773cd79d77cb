#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "core/firmware/hls/HlsMediaInfo.h"
#include "core/firmware/hls/HlsServer.h"

// The stream reader of the camera the HLS front serves, on a thread of its own: camera id 0
// or the hub's own id read the hub camera buffer; any other account camera is read over RTSP
// from its record's stream address. Every packet goes to the front's onData; the end (by
// itself or stopped) to its onEnd. One retry after a pause when the source cannot be opened.
class HlsOpenStream : public HlsServer::Reader {
public:
    using MediaInfo_t = HlsMediaInfo;

    struct Settings {
        // The pause before the one retry, and the RTSP socket time-out.
        uint32_t retryPauseMs = 1000;
        int64_t socketTimeoutUs = 5000000;
        // The pause while the camera buffer has nothing new.
        uint32_t idlePollMs = 40;
    };
    // Process-wide settings (tests shorten the pauses).
    static void setSettings(const Settings& settings);
    static Settings settings();

    // Chooses the source on the calling thread; `front` gets the callbacks.
    HlsOpenStream(int32_t cameraId, HlsStreamSink* front);
    ~HlsOpenStream() override;
    HlsOpenStream(const HlsOpenStream&) = delete;
    HlsOpenStream& operator=(const HlsOpenStream&) = delete;

    bool start() override;
    void stop() override;

    bool isHubCamera() const { return m_bHubCamera; }
    // The RTSP address (with the login); empty for the hub camera or nothing to open.
    const std::string& url() const { return m_strUrl; }
    bool isRunning() const { return m_bRunning.load(); }

    // 1 = no reader slot / could not open, 0 = the read loop ran and ended.
    int openCamera();
    int openRtsp();

    // The camera buffer's audio: an ADTS frame as it is, raw AAC behind a header made from
    // `config`; empty when neither can be made.
    static std::string framedAudio(const uint8_t* data, size_t size, const std::string& config);
    static bool isAdtsFrame(const uint8_t* data, size_t size);

private:
    void run();
    void end();
    // Sleeps `ms` in short steps; false once stopped.
    bool pause(uint32_t ms) const;

    bool m_bHubCamera = true;
    std::string m_strUrl;
    std::atomic<bool> m_bRunning{false};
    std::thread m_thread;
    MediaInfo_t m_mediaInfo;
    HlsStreamSink* m_front;
};
