#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/stream/AdtsContext.h"
#include "core/stream/ClipCache.h"
#include "core/stream/KeyFrameDecoder.h"
#include "core/stream/StreamThread.h"
#include "core/stream/VideoFormat.h"
#include "core/stream/VideoGroupCipher.h"

// One viewer of a client on the peer road.
struct PeerInfo {
    uint32_t uAddrId = 0;      // the viewer's address id (the peer sender's destination)
    bool bHeaderSent = false;  // the viewer has been sent the stream header
    float fSilentTime = 0;     // seconds since its last keep-alive
    // Catch-up position: a negative n means the viewer's next payload is frame-cache entry
    // (-n - 1); 0 or more means it is in step with the live stream.
    int32_t iCachePos = -1;
};

// The stream client of one IP camera, the live media path of the hub. Its stream thread
// reads the camera's stream and hands the header and each packet to the writers below,
// which encipher them into groups and deliver them: on the peer road to the viewers'
// data channels (PeerSender), on the relay road to the cloud link, to local storage
// (StreamRecordingStore) while local recording is on and to the cloud clip cache
// (ClipCache) while cloud recording is on.
//
// Threads: the core thread constructs the client, starts it, ticks it (update), runs the
// viewer operations, the switches and the stops, and deletes it once its thread ended.
// The stream thread runs the writers. The viewer table and the cached header are under
// the client's recursive viewer lock, always taken before the peer sender's own; the clip
// cache pointer is under its own lock, which the stream thread holds while it uses the
// cache, so a removal on the core thread waits for it; the switches are atomic values.
// The hub controller holds clients in shared ownership; no call reaches back into it.
//
// The stream thread waits for the cloud link's video connection (unless saving locally),
// then reads the camera's RTSP stream (openRtsp): TCP, else UDP, with one more pass 1 s
// after a failed open. It feeds the viewers' WebRTC video tracks with raw H.264, the writers
// below with every packet, the sound detector with the audio and the snapshot on request.
class AnnexBFilter;
extern "C" {
struct AVPacket;
}

class EncryptVideoClient {
public:
    // What the stream thread runs instead of its own loop. It must return once the client
    // stops; it may return later (a stream still closing).
    using StreamRunner = std::function<void()>;

    // How much stopAll ends.
    enum class StopScope {
        // The whole client: its thread, every output and its local recording.
        Everything,
        // The viewers and the relay; a client recording (or about to record) to the local
        // disk or to its cloud clip cache while its camera is inside a schedule keeps running
        // and recording (the cache keeps the clips until the link is back), else the cache
        // goes too. The hub controller's tick passes it while the cloud link is down, so an
        // internet outage stops no recording.
        KeepLocalRecording,
    };

    // `clientId` is the viewer that asked for the stream on the relay road (0 for a
    // recording client). `saveLocal` starts the client saving locally; `saveClip` asks for
    // one local clip of about a minute (the hub passes false for both).
    EncryptVideoClient(std::string url, uint32_t clientId, uint32_t cameraId, bool saveLocal, bool saveClip);
    // stopAll, then waits for the stream thread and releases a clip cache still present:
    // destroy a client only once isThreadFinished() is true, or accept that this waits.
    ~EncryptVideoClient();
    EncryptVideoClient(const EncryptVideoClient&) = delete;
    EncryptVideoClient& operator=(const EncryptVideoClient&) = delete;

    // Resets the chain, the stop request, the relay and P2P outputs, the header target, the
    // send-failure state and the header's size. Call once, before start. True.
    bool init();
    // Sets the run flag and starts the stream thread; nothing while the client runs. After a
    // stop it first waits for the earlier thread to end.
    void start();
    // The run flag (m_bRunning): set by start, cleared by stopAll or by a stop on the relay
    // road. The stream thread's loop ends when it drops.
    bool isRunning() const { return m_thread.isRunning(); }
    // Set as the stream thread's very last step; false before start.
    bool isThreadFinished() const { return m_thread.isFinished(); }
    // Waits until a started stream thread has ended.
    void waitForThreadEnd() { m_thread.join(); }
    uint32_t getCameraId() const { return m_uCameraId; }
    uint32_t getClientId() const { return m_uClientId; }
    const std::string& getUrl() const { return m_strUrl; }
    // Wall-clock seconds at which the stream thread last read a packet; 0 before the first.
    int64_t getLastFrameTime() const { return m_lLastFrameTime.load(); }
    // The stream thread notes each packet read (the process clock's seconds).
    void noteFrameRead();

    // Peer road: the viewers are WebRTC peers; the client keeps running without viewers
    // and ignores setService. Set by the creator after init, before start.
    std::atomic<bool> m_bPeerMode{false};

    // ---- Viewers (core thread; peer mode only, otherwise nothing) ----

    // Adds the viewer, or zeroes a known one's silence keeping its catch-up position; the
    // cached header, when there is one, is sent to it at once.
    void peerStart(uint32_t addrId);
    // Zeroes the viewer's silence; an unknown address changes nothing.
    void peerAlive(uint32_t addrId);
    // Removes the viewer and sends it the stop notice (also when it was unknown).
    void peerStop(uint32_t addrId);
    // True while some viewer still waits for the stream header. Any thread.
    bool isPeerWaitingForHeader();
    bool hasViewer(uint32_t addrId);

    // ---- Selections (stream thread): address ids in the table's order ----

    // Viewers without the header; they are marked as served.
    std::vector<uint32_t> getPeersDSTsForHeader();
    // Viewers with the header; each is put in step (position 0).
    std::vector<uint32_t> getPeersDSTsForKeyFrame();
    // Sends the viewers still catching up the rest of the cached group; before a key frame.
    void finishCatchUp();
    // Viewers in step (their position counts up). A catching-up viewer gets its next
    // cached payload sent here instead and is not in the list.
    std::vector<uint32_t> getPeersDSTsForOtherFrame();
    // Every viewer.
    std::vector<uint32_t> getPeersDSTsForControl();

    // ---- Switches (core thread) ----

    // Relay output on or off; nothing in peer mode or when unchanged. On: the next video
    // key frame is preceded by a header for the relay. Off: the client stops and the relay
    // viewer gets the stop notice (unless saving locally).
    void setService(bool on);
    bool getService() const { return m_bService.load(); }
    bool isServiceOn() const { return getService(); }
    // The legacy P2P output; on asks for a header at the next video key frame.
    void setP2P(bool on);
    bool getP2P() const { return m_bP2P.load(); }
    // True when no output is on and the client is not in peer mode.
    bool checkIsStop() const;
    int32_t getSendFailedNum() const { return m_iSendFailedNum.load(); }
    // Chooses the recording by the camera's "video_save_local": non-zero records to the
    // local disk while the camera is inside a schedule (and drops the clip cache); zero
    // ends local recording and keeps a clip cache while the camera has a storage plan and
    // is inside a schedule (made once, then kept), else drops it.
    void startRecording(int32_t videoSaveLocal);
    // Asks for local recording from the next header write; nothing while on or asked.
    void startLocalRecording();
    // Ends local recording; the clip being recorded is finished (kept when in schedule).
    void stopLocalRecording();
    // stopLocalRecording, then the clip cache is stopped and released.
    void stopRecording();
    // Hands an upload address and token with the answer's frame sequence number to the clip
    // cache unchanged (the cache takes them only when it sent that request); nothing without one.
    void updateUrl(uint32_t id, const std::string& uploadUrl, const std::string& authorizationToken);
    // Local recording is on, or asked for at the next header write.
    bool isLocalSave() const { return m_bSaveLocal.load() || m_bStartLocalSave.load(); }
    bool hasClipCache();

    // ---- Stops ----

    // Ends one destination while the client runs: on the relay road the whole stream; with
    // `remove` the viewer leaves the table; the stop notice goes to the viewer (peer road)
    // or to the relay viewer (unless saving locally).
    void stop(uint32_t addrId, bool remove);
    // Asks the core thread (its next tick) to run stopAll. Stream thread.
    void setStop() { m_bStop = true; }
    // The periodic tick (core thread, elapsed seconds): silent viewers (more than 10 s) get
    // the stop notice and leave; the relay stops after more than 10 s without a keep-alive.
    // A stop the stream thread asked for runs here.
    void update(float elapsed);
    // Resets the relay keep-alive timer.
    void resetIdleTime() { m_fServiceAliveTime = 0; }
    float getIdleTime() const { return m_fServiceAliveTime.load(); }
    // Ends the client (see StopScope) while it runs; nothing once it has stopped. The stop
    // notice goes to every viewer on the peer road, else to the relay viewer unless saving
    // locally.
    void stopAll(StopScope scope = StopScope::Everything);

    // ---- Motion and send state ----

    // The motion byte handed to storage with the delivered pieces; the hub controller sets 1.
    // It stays 1 for the setting "motionHoldSeconds" (default kMotionHoldSeconds; a new
    // report starts the time again) and as long as the clip cache still holds the motion; it
    // falls back to 0 when the cache ends the motion's clips. Any thread.
    static constexpr int64_t kMotionHoldSeconds = 20;
    void setMotionStatus(uint8_t status);
    uint8_t getMotionStatus();
    void setSendFailed(bool failed);
    bool getSendFailed() const { return m_bSendFailed.load(); }

    // ---- Writers (stream thread) ----

    // The stream's first header, filled in host order: prepared (big-endian from then on),
    // built into the header block and delivered; on the peer road it is also kept for
    // later viewers and starts an asked-for local recording. 589 when it reached a
    // destination, else 0 (the stream then ends). `file` is unused.
    long video_write_header(t_VideoHeader* header, const std::string& videoConfig, const std::string& audioConfig,
                            void* file = nullptr);
    // A header refresh at a video key frame (the header is already prepared): the same
    // block to the viewers waiting for it and to the output that asked. 589 while the relay
    // or P2P output is on, else 0.
    long video_write_header2(t_VideoHeader* header, const std::string& videoConfig, const std::string& audioConfig,
                             void* file = nullptr);
    // Whether the reading pass refreshes the header at this video key frame: an output
    // asked for one, a viewer waits for it, or local recording was asked for.
    bool isHeaderRefreshDue();
    // The refresh: video_write_header2, then no output waits for a header any more.
    void refreshHeader(t_VideoHeader* header, const std::string& videoConfig, const std::string& audioConfig);
    // One packet in host order; `groupStart` marks a key frame that starts a group. The
    // packet's time and size may be left big-endian. Non-zero (the record's bytes) when the
    // packet was taken, also when the send-failure state dropped it; 0 when refused (not
    // running, a time above 4,200,000,000, no destination left, a relay-road local append
    // failing): the stream then ends.
    long video_write_packet(t_VideoPacket* packet, void* file, bool groupStart);
    // Releases the pending chain bytes (zero-filled) and zeroes the chaining value.
    void resetIV() { m_chain.resetIV(); }
    // Adds plaintext to the chain; false when a run was not taken (it stays pending).
    bool pushVideoPackData(const std::string& plain) { return m_chain.pushVideoPackData(plain); }
    // Delivers one run of the chain; false when the run is to be retried or no destination
    // is left.
    // One chain run after kDataPayloadHeadBytes of room: the room becomes the payload's
    // head, and in peer mode the payload takes the string.
    bool sendVideoPackData(std::string& roomAndRun);
    // Starts the clip cache with the stream header and the codec configuration (video then
    // audio) when one exists and has not been started. Stream thread.
    void startClipCache(const t_VideoHeader& header, const std::string& extradata);
    // The stream header as the writers keep it.
    t_VideoHeader m_videoHeader;

    // Replaces the stream thread's reading; set before start.
    void setStreamRunner(StreamRunner runner);
    // A stream runner that reads nothing: returns once the client stops (tests, benchmarks).
    void holdUntilStopped();

    // ---- Reading (stream thread) ----

    // One reading pass over the camera's stream: 1 when it could not be opened (worth one
    // more attempt), -1 in every other case. Asks for a stop (setStop) when the stream has
    // no video, its header cannot be written, or it ended while the client still runs; in
    // that last case the local clip is finished first (finishLocalClip).
    int openRtsp();
    // The library's interrupt hook: 1 (abort the blocking call) when `opaque` is null or its
    // client no longer runs, else 0. Called on the stream thread.
    static int interrupt_cb(void* opaque);
    // The socket time-out of every open attempt and read, microseconds (5 s); set before
    // start.
    void setSocketTimeout(int64_t micros) { m_llSocketTimeoutUs = micros; }

    // ---- Snapshot ----

    // A kept picture: packed RGBA rows, never changed once made, so it is handed out shared
    // rather than copied. `number` is new for every picture made in the process (never 0),
    // so a caller that sees the number it had sees the same bytes.
    struct SnapshotPicture {
        std::shared_ptr<const std::string> rgba;  // null: no picture
        int width = 0;
        int height = 0;
        uint64_t number = 0;
    };
    // Any thread. Notes the request (pictures are made for the next 60 s); the picture when
    // one younger than 60 s exists, else none.
    SnapshotPicture requestSnapshotPicture();
    // The same, its packed RGBA rows appended to `out`, the size set and the byte count
    // (width x 1440) returned; else 0 and nothing is touched.
    long requestSnapshotFrame(std::vector<uint8_t>* out, int& width, int& height);
    // Stream thread: decodes a key frame (`header` big-endian, `packet` host order) and
    // keeps it as a picture 360 rows high. Always 0; a frame that gives no picture keeps the
    // previous one.
    long getSnapshotFromKeyFrame(t_VideoHeader header, const std::string& videoConfig, t_VideoPacket& packet);
    // Whether the key frame now read should make a picture: more than 1 s after the last
    // one, less than 60 s after the last request, and asked for since the last one.
    bool isSnapshotDue() const;

private:
    // Finishes the camera's local clip and ends its record in the store.
    void keepLocalClip();
    // The stream thread's body.
    void StartRecord();
    // Raw H.264 samples of one video packet to the viewers' video tracks, lasting durationMs.
    void sendRawSamples(AnnexBFilter& filter, const AVPacket* packet, bool isKey, int durationMs);
    static int64_t nowMicros();
    // The stop notice (0x53) to one viewer (peer road) or to the relay viewer.
    void sendStopNotice(uint32_t addrId);
    std::string stopNotice() const;
    // The header payload to its destinations; shared by both header writers.
    void deliverPeerHeader(const t_VideoHeader& header, const std::string& block, const std::string& config);
    bool sendToRelay(const std::string& payload, bool final);
    // One payload to the viewers; false when the peer sender refused it.
    bool sendToPeers(const std::string& payload, const std::vector<uint32_t>& addrIds);
    // Notes a delivery that started at `startedAt` (seconds): slow or failed sets the state.
    void noteDelivery(bool sent, int64_t startedAt, bool clearOnFast);
    // Appends to the clip cache while it is started, then settles the motion byte (report:
    // the count motionForPiece gave with `motion`).
    // `owner`, when set, holds `cipher` and may be kept by the cache instead of a copy.
    void feedClipCache(bool isKey, uint32_t time, std::string_view cipher, uint8_t& motion, uint32_t report,
                       std::shared_ptr<const std::string> owner = nullptr);
    // The motion byte for the piece about to be delivered, and which report it belongs to.
    uint8_t motionForPiece(uint32_t& report);
    // After the cache saw a piece: 0 again when the cache ended the motion's clips (`before`
    // 1, `after` 0), or when the hold time is over and the cache no longer holds it; a newer
    // report is left alone.
    void settleMotion(uint32_t report, uint8_t before, uint8_t after, bool cacheHolds);
    std::unique_ptr<ClipCache> takeClipCache(bool& started);
    void removeClipCache();
    // While recording locally, finishes the camera's file into storage (kept and indexed)
    // and ends its entry in the store, so the camera's next client starts a file of its own
    // instead of appending to this one. Stream thread, once its stream ended by itself.
    void finishLocalClip();
    bool cameraInSchedule() const;
    static int64_t nowSeconds();

    const std::string m_strUrl;
    const uint32_t m_uClientId;
    const uint32_t m_uCameraId;
    const bool m_bSaveClip;

    std::recursive_mutex m_peerMutex;  // guards the two below; taken before the peer sender's lock
    std::unordered_map<uint32_t, PeerInfo> m_mapPeers;
    std::string m_strHeaderFrame;
    // The current group's payloads, shared with their delivery; stream thread only.
    std::vector<std::shared_ptr<const std::string>> m_vecFrameCache;
    // The group outgrew the cache: a viewer that has not begun catching up waits for the next.
    bool m_bFrameCacheOverflowed = false;

    std::atomic<bool> m_bStartLocalSave{false};
    std::atomic<bool> m_bSaveLocal;
    std::mutex m_localSaveLock;  // orders the start and the stop of local saving
    std::atomic<bool> m_bP2P{false};
    std::atomic<bool> m_bService{false};
    std::atomic<int32_t> m_iHeaderTarget{0};  // 0 none, 1 P2P, 2 relay
    std::atomic<bool> m_bStop{false};
    std::atomic<float> m_fServiceAliveTime{0};
    std::atomic<int64_t> m_lLastFrameTime{0};

    VideoGroupCipher m_chain;  // stream thread only
    std::atomic<bool> m_bSendFailed{false};
    std::atomic<int32_t> m_iSendFailedNum{0};

    std::mutex m_cacheLock;  // guards the two below; held while the stream thread uses the cache
    std::unique_ptr<ClipCache> m_pB2Cache;
    bool m_bCacheStarted = false;

    std::mutex m_motionLock;
    uint8_t m_ucMotionStatus = 0;
    int64_t m_motionHeldUntil = 0;  // wall-clock s
    uint32_t m_motionReports = 0;   // counts setMotionStatus calls

    std::mutex m_runnerLock;
    StreamRunner m_runner;

    std::atomic<int64_t> m_llSocketTimeoutUs{5000000};

    std::mutex m_snapshotLock;  // guards the picture, its size and its number
    std::atomic<int64_t> m_llSnapshotRequestTime{0};
    std::atomic<int64_t> m_llSnapshotTime{0};
    std::shared_ptr<const std::string> m_strSnapshot;
    int16_t m_sSnapshotWidth = 0;
    int16_t m_sSnapshotHeight = 0;
    uint64_t m_ullSnapshotNumber = 0;
    // Kept from key frame to key frame of the stream; stream thread only.
    KeyFrameDecoder m_snapshotDecoder;

    StreamThread m_thread;  // last: joined before the members above go
};
