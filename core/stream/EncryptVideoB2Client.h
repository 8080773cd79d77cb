#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/account/CameraInfo.h"
#include "core/stream/ClipCache.h"
#include "core/stream/StreamAudioDetector.h"
#include "core/stream/StreamThread.h"
#include "core/stream/VideoFormat.h"
#include "core/stream/VideoGroupCipher.h"

// The bucket recorder of one IP camera: its recording thread pulls the camera's RTSP stream
// pass after pass and hands every packet, enciphered in groups with the account's camera
// key, to a clip cache of its own (ClipCache, made by the installed factory), which cuts
// the clips and uploads them to the account's object storage. No viewers, no local
// storage. Before each pass, while the camera has a storage plan and is inside one of its
// schedules, the stream address is made anew from the account's camera record. A pass that
// read nothing is followed by a longer wait each time (ReconnectBackoff); one that read
// packets by 2 s. Nothing in the hub makes one yet.
//
// Threads: the owner's thread calls the constructor, init, start, stop, stop2, updateUrl,
// setMotionStatus and the destructor; the recording thread runs the passes and the
// writers. The clip cache is made by init and deleted by the destructor once the recording
// thread has ended; each call into it is under the cache lock. The flags are atomic.
class EncryptVideoB2Client {
public:
    // `url` is what the first pass opens; `clientId` is kept, not used; `cameraId` is the
    // account's camera, whose record, plan, schedules and clips the recorder uses.
    EncryptVideoB2Client(std::string url, uint32_t clientId, uint32_t cameraId);
    // stop2, then waits for a recording thread that stop left running, then deletes the
    // clip cache and the audio detector.
    ~EncryptVideoB2Client();
    EncryptVideoB2Client(const EncryptVideoB2Client&) = delete;
    EncryptVideoB2Client& operator=(const EncryptVideoB2Client&) = delete;

    // Zeroes the chain and clears the stop request, the connected flag and the header's
    // picture size; makes the clip cache on the first call (none when no factory is
    // installed) and inits it with the camera id. True.
    bool init();
    // Motion status 0, run flag set, the recording thread started. 0 when started (also
    // when it already runs), else the thread library's error.
    int start();
    // While running: clears the run flag and prints "EncryptVideoB2Client::stop" without
    // waiting; the thread's blocking call is aborted and the thread ends shortly.
    void stop();
    // While running: clears the run flag, prints "EncryptVideoB2Client::stop2" and waits for
    // the thread. Not from the recording thread.
    void stop2();
    // Set by a pass that found no video or ended by itself; cleared by init.
    void setStop() { m_bStop = true; }
    bool isStopped() const { return m_bStop.load(); }
    // The recording thread has ended (false before the first start): the owner may then
    // delete the recorder without waiting.
    bool isThreadEnd() const { return m_thread.isFinished(); }

    // Hands the upload address and token to the clip cache (which takes them only when the
    // sequence number is that of its latest request); nothing without one.
    void updateUrl(uint32_t cameraId, const std::string& uploadUrl, const std::string& authorizationToken);
    // The motion byte exchanged with the clip cache at each hand-over. Any thread.
    uint8_t getMotionStatus();
    void setMotionStatus(uint8_t status);
    uint32_t getCameraId() const { return m_uCameraId; }
    // The run flag. setRunning sets or clears it without starting or joining a thread.
    bool isRunning() const { return m_thread.isRunning(); }
    void setRunning(bool running);
    // The address the next pass opens. Any thread.
    std::string getUrl();
    void setUrl(const std::string& url);
    // The socket time-out of each open and read, microseconds (5 s); set before start.
    void setSocketTimeout(int64_t micros) { m_llSocketTimeoutUs = micros; }

    // Connect-failure counting: the fifth failure since the last reset clears the connected
    // flag; resetConnectNum sets it and the count to 0. Nothing in the hub calls them.
    void setConnectFailed();
    void resetConnectNum();
    uint32_t getConnectFailedNum() const { return m_iConnectFailedNum.load(); }
    bool isConnected() const { return m_bConnected.load(); }

    // The camera's stream address from its account record (cameraRecordStreamAddress).
    static std::optional<std::string> urlFromCameraRecord(const strTag_Camera_Info& record, std::string* why = nullptr);
    // Recording thread, before a pass: while the camera has a storage plan and is inside a
    // schedule, replaces the address by urlFromCameraRecord; otherwise, or when that gives
    // nothing (logged), keeps it.
    void refreshUrl();

    // One reading pass (recording thread): 1 when the input could not be opened or probed,
    // -1 in every other case (no video, or the pass ended). The clip cache is started with
    // the header and the configurations and stopped at the end.
    int openRtsp();
    // Packets the last pass wrote.
    uint32_t lastPassPackets() const { return m_uPassPackets.load(); }
    // One host-order packet to the clip cache; `groupStart` makes it a key-frame unit. 0
    // (the pass ends) when not running, without a clip cache or for a time above
    // 4,200,000,000 ms; otherwise the record's size (non-zero, also for an empty payload).
    // The packet's time and size are left big-endian. `file` is not used.
    long video_write_packet(t_VideoPacket* packet, void* file, bool groupStart);
    // The chain: pending bytes released zero-filled; plaintext added; one run handed to the
    // clip cache (false only for an empty run).
    void resetIV() { m_chain.resetIV(); }
    bool pushVideoPackData(const std::string& plain) { return m_chain.pushVideoPackData(plain); }
    bool sendVideoPackData(const std::string& cipherRun);

    // The recording thread's body; nothing without a recorder.
    static void StartB2Record(EncryptVideoB2Client* recorder);
    // The library's abort callback for a pass of `recorder`: 1 when there is none or it no
    // longer runs, else 0.
    static int interrupt_B2Client(void* recorder);

private:
    void append(bool isKey, uint32_t time, const std::string& cipher);

    const uint32_t m_uClientId;
    const uint32_t m_uCameraId;

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bConnected{false};
    std::atomic<uint32_t> m_iConnectFailedNum{0};
    std::atomic<uint32_t> m_uPassPackets{0};
    std::atomic<int64_t> m_llSocketTimeoutUs{5000000};

    std::mutex m_motionLock;
    uint8_t m_ucMotionStatus = 0;

    std::mutex m_urlLock;
    std::string m_strUrl;

    // Recording thread only.
    VideoGroupCipher m_chain;
    t_VideoHeader m_videoHeader;
    std::unique_ptr<StreamAudioDetector> m_pAudioDetector;

    // Made by init on the owner's thread, fed by the recording thread.
    std::mutex m_cacheLock;
    std::unique_ptr<ClipCache> m_pB2Cache;

    StreamThread m_thread;  // last: joined before the members above go
};
