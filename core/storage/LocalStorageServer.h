#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/cloudlink/NetworkRecData.h"

// One item of a playback session: stored bytes of the clip, still enciphered.
struct STORAGE_FRAME_DATA {
    bool bIsKey = false;  // `data` is one whole stored key-frame unit
    std::string data;
};

// One playback session: what is left to send of one clip to one viewer. Plain record;
// once queued the server owns it and touches it only under its list lock.
struct SEND_STORAGE_FRAME {
    std::string fileName;     // as the request named it
    float fTimeOut = 0;       // tick seconds the sender has visited it; it ends at 59
    int64_t length = 0;       // items built; each data item sent takes one off
    float fSendTime = 1.0f;   // pacing: 1.0 makes the first visit due
    bool bKeyOnly = false;    // fast play and motion stills
    bool bIsP2P = false;      // the request's "isp2p": the legacy peer channel
    bool bGetMotion = false;  // a motion still
    bool bHeaderSent = false;
    std::string header;       // the 708-byte block as stored
    std::list<STORAGE_FRAME_DATA> listData;
    uint32_t uDst = 0;        // the requesting viewer's address id
    uint64_t id = 0;          // set when queued; names the session after the list lock is dropped
};

// Plays the clips of local storage's storage folder back to viewers: takes the playback
// requests (0x56), builds sessions from the recording files and sends their header block
// and stored bytes through the installed PeerSender (0x5D) from its sender thread, one
// message per due session per 20 ms tick.
class LocalStorageServer {
public:
    // Values of "command" in requests, answers and media.
    enum SendFileCommand : int {
        PLAY_STATUS = 1,
        END_STATUS = 2,
        ACKPACK_STATUS = 4,
        HEADER_STATUS = 5,
        MOTION_STATUS = 6,
        GET_HEADER_STATUS = 7,
        GET_MOTION_STATUS = 8,
        RESET_TIME_STATUS = 9,
    };

    static constexpr size_t kMaxSessions = 21;      // queued at most; a further one is dropped
    static constexpr size_t kBusySessions = 16;     // normal play refused from this many on
    static constexpr int kNormalPerViewer = 2;      // normal sessions one viewer may hold
    static constexpr float kSessionTimeOut = 59.0f;  // tick seconds
    static constexpr float kIdleLimit = 150.0f;     // tick seconds without output: IsNoSendFrame
    static constexpr float kTickStep = 0.03f;       // tick seconds each sender tick adds
    static constexpr size_t kMaxFileName = 128;     // a longer name names no clip
    static constexpr size_t kMaxJsonText = 255;     // the message's one length byte
    static constexpr int kPiecesPerGap = 30;

    // The process's server, created (with its sender thread) at the first call and never
    // destroyed. Any thread.
    static LocalStorageServer* getInstance();

    // A server of its own, for tests and tools. Without `startSender` nothing sends until
    // the caller drives update(); with it the sender thread runs until destruction.
    explicit LocalStorageServer(bool startSender);
    // Stops and joins the sender thread, then deletes every session.
    virtual ~LocalStorageServer();

    // A viewer's playback request (command 0x56, type request; the viewer is `srcId`).
    // Answers and queued media go to that viewer. Bad JSON, a missing or unknown "command"
    // and members of the wrong type change nothing. Core thread; reads the clip file.
    virtual void onServerFrameEvent(NetworkRecData frame);

    // Normal play from second `uOffset` of storage/`fileName`: every stored byte from the
    // key frame at or before it to the end. The caller owns the result; `length` is the
    // number of items built (0 when the file is missing, unreadable or its index unusable).
    std::unique_ptr<SEND_STORAGE_FRAME> initSendFrameList(uint32_t uOffset, const std::string& fileName,
                                                          uint32_t uDst, bool isP2P);
    // Fast play: one stored key frame every `fastSec` seconds from `uOffset`. As above.
    std::unique_ptr<SEND_STORAGE_FRAME> initSpeedFrameList(uint32_t uOffset, const std::string& fileName,
                                                           uint32_t uDst, int32_t fastSec, bool isP2P);
    // A motion still: the first usable key frame from the key second at or before
    // `uOffset`, retried 10 seconds earlier until second 0; queues the session itself or
    // sends the viewer "GetMotionFrame error". Always returns the empty text.
    std::string GetMotionFrame(uint32_t uOffset, const std::string& fileName, uint32_t uDst, int32_t fastSec,
                               bool isP2P);

    // Queues a session while 20 or fewer are queued; else drops it. Any thread.
    void pushSendFrame(std::unique_ptr<SEND_STORAGE_FRAME> session);
    // Whether a normal play request of viewer `uDst` is to be refused. Any thread.
    bool checkIsHaveFile(uint32_t uDst);
    // The first session of that file and viewer: removed unsent / time-out restarted /
    // whether one exists. Any thread.
    void stopSendFrame(const std::string& fileName, uint32_t uDst);
    void resetTime(const std::string& fileName, uint32_t uDst);
    bool checkIsHaveFrame(const std::string& fileName, uint32_t uDst);
    // Deletes every session; no notice goes out. Any thread.
    void clearSendList();
    // True after more than 150 tick seconds without output since the last request that
    // reached a builder. Any thread.
    bool IsNoSendFrame();
    // Sessions queued now. Any thread.
    size_t sessionCount();

    // One sender tick of `dt` tick seconds: serves every due session once (header, item or
    // end notice), in list order, with the list lock dropped around each send. A failed
    // send removes only the session it was for. The sender thread's; tests call it directly.
    void update(float dt);

    LocalStorageServer(const LocalStorageServer&) = delete;
    LocalStorageServer& operator=(const LocalStorageServer&) = delete;

private:
    struct Outgoing;
    class ClipIndex;

    using SessionList = std::list<std::unique_ptr<SEND_STORAGE_FRAME>>;

    // The first queued session of that file and viewer; the caller holds m_listLock.
    SessionList::iterator findSession(const std::string& fileName, uint32_t uDst);
    std::unique_ptr<SEND_STORAGE_FRAME> newSession(const std::string& fileName, uint32_t uDst, bool isP2P,
                                                   bool keyOnly);
    void resetIdle();
    void answerError(uint32_t uDst, const std::string& fileName, const char* errorInfo);
    bool walk(float dt, Outgoing& out);
    static bool send(const Outgoing& out);
    void senderLoop();
    // Idle time the sender slept through, counted as its ticks would have counted it.
    void addIdleTime(float seconds);

    std::mutex m_listLock;  // the list, every queued session, the item counter, m_nextId
    SessionList m_listSendFrame;
    bool m_bIsReady = false;
    int32_t m_itemCounter = 1;
    uint64_t m_nextId = 1;

    std::mutex m_timeLock;  // never held with m_listLock
    float m_fNoSendTime = 0;

    std::mutex m_runLock;
    std::condition_variable m_runWake;
    bool m_bRun = false;  // guarded by m_runLock
    bool m_sessionQueued = false;  // guarded by m_runLock: wakes the idle sender
    std::thread m_thread;
};
