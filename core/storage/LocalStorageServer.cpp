/*
 * Turns a viewer's playback request into a queue of stored clip bytes and lets a paced sender
 * thread drain it. onServerFrameEvent calls a builder, which reads the clip through ClipIndex
 * without holding the list lock, and pushSendFrame then hands the finished session over and wakes
 * the sender. On the sender thread, update alternates between walk, which picks one message under
 * m_listLock, and send, which transmits it with that lock dropped. Because sessions can vanish
 * during a send, they are found again by id. The list, the idle clock and the run flags have
 * separate mutexes, and the code takes them one after another, not nested.
 */
#include "core/storage/LocalStorageServer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/RecordingFileReader.h"
#include "core/stream/PeerSender.h"

namespace {

constexpr uint8_t kPlainFrame = 253;
constexpr int kLegacyNormalChannel = 2;
constexpr int kLegacyKeyOnlyChannel = 3;

// Request members of another type than the one asked for read as missing.
std::string textMember(const MYJson::Value& request, std::string_view key) {
    const MYJson::Value& v = JsonRead::member(request, key);
    return v.isString() ? JsonRead::readString(v) : std::string();
}

bool isNumber(const MYJson::Value& v) {
    return v.type() == MYJson::intValue || v.type() == MYJson::uintValue || v.type() == MYJson::realValue;
}

// A missing or mistyped member gives 0. For "command" that matches no case in onServerFrameEvent,
// and for "fastSec" it selects normal play.
int32_t intMember(const MYJson::Value& request, std::string_view key) {
    const MYJson::Value& v = JsonRead::member(request, key);
    return isNumber(v) ? JsonRead::readInt(v) : 0;
}

uint32_t unsignedMember(const MYJson::Value& request, std::string_view key) {
    const MYJson::Value& v = JsonRead::member(request, key);
    return isNumber(v) ? JsonRead::readUInt(v) : 0;
}

bool boolMember(const MYJson::Value& request, std::string_view key) {
    const MYJson::Value& v = JsonRead::member(request, key);
    return v.isBool() && JsonRead::readBool(v);
}

// One length byte, the JSON text, the binary part. A head whose text the length byte
// cannot hold goes out with an empty "fileName"; fixed texts and numbers always fit.
std::string playbackMessage(MYJson::Value head, std::string_view binary = {}) {
    std::string text = jsonToString(head);
    // Names are limited before they get here, but JSON escaping can lengthen them (a quote becomes
    // two characters), so the finished text has to be measured. At 256 bytes the length byte would
    // wrap to 0.
    if (text.size() > LocalStorageServer::kMaxJsonText) {
        head["fileName"] = "";
        text = jsonToString(head);
        if (text.size() > LocalStorageServer::kMaxJsonText) return {};
    }
    std::string message;
    message.reserve(1 + text.size() + binary.size());
    // The receiver must read this byte as unsigned. A text of 200 bytes with 1000 binary bytes
    // gives a 1201-byte message whose first byte is 200.
    message += static_cast<char>(text.size());
    message += text;
    message.append(binary.data(), binary.size());
    return message;
}

MYJson::Value head(const std::string& fileName, int command) {
    MYJson::Value v(MYJson::objectValue);
    v["fileName"] = fileName;
    v["command"] = command;
    return v;
}

// Reads a session that may already be queued, so the caller must hold m_listLock, as both
// onServerFrameEvent and walk do.
std::string headerMessage(const SEND_STORAGE_FRAME& session) {
    MYJson::Value v = head(session.fileName, LocalStorageServer::HEADER_STATUS);
    v["length"] = static_cast<int>(session.header.size());
    return playbackMessage(v, session.header);
}

bool sendToViewer(uint8_t cmd, const std::string& message, uint32_t viewer) {
    // An empty message is how playbackMessage reports a text that cannot fit.
    if (message.empty()) return false;
    PeerSender* peers = PeerSender::current();
    // No peer manager: no viewer can be reached, which counts as sent.
    return !peers || peers->sendFrame(cmd, FRAME_CMD_RES, message, viewer, kPlainFrame, nullptr);
}

}  // namespace

// What a session's message needs once the list lock is dropped.
struct LocalStorageServer::Outgoing {
    std::string message;
    bool isP2P = false;
    bool keyOnly = false;
    uint32_t dst = 0;
    // Lets update find the session again after the send. An iterator or pointer kept across the
    // unlocked send could dangle, since a stop request may erase the session meanwhile.
    uint64_t sessionId = 0;
};

// A clip's stored header block and its key-frame index, read once per builder run; the
// file stays open while this lives.
class LocalStorageServer::ClipIndex {
public:
    // Every early return leaves m_open false, so length() is 0 and usable() is false. The name is
    // checked before it is joined to the folder, so a refused name is not opened.
    explicit ClipIndex(const std::string& fileName) {
        if (fileName.size() > kMaxFileName || !LocalStorage::isPlainFileName(fileName)) return;
        LocalStorage* store = LocalStorage::getInstance();
        if (m_reader.open(store->storageFolder() + "/" + fileName, store->getHeaderKey()) !=
            RecordingFileReader::Error::None)
            return;
        m_header = m_reader.readAt(0, kHeaderBlockBytes);
        // A file shorter than the header block can open yet still be unusable, so the full block
        // size is required here.
        m_open = m_header.size() == kHeaderBlockBytes;
    }

    // `length`, the last indexed second; 0 when the file could not be read.
    unsigned length() const { return m_open ? m_reader.header().length : 0; }
    // Loops over the index run up to and including length(), so the strict upper bound keeps the
    // last subscript at OFFSET_BLOCK - 1.
    bool usable() const { return m_open && length() >= 1 && length() < OFFSET_BLOCK; }
    const std::string& header() const { return m_header; }
    // The subtraction is unsigned. It cannot wrap once usable() holds, because a whole header
    // block has then been read; call it only after that check.
    uint64_t packetBytes() const { return m_reader.fileSize() - kHeaderBlockBytes; }

    // The latest second at or before `second` whose index entry is set; 0 when none is.
    unsigned snap(unsigned second) const {
        // With entries set at seconds 0, 4 and 9, snap(6) passes 4, stops at 9 and returns 4,
        // while snap(20) returns 9. A result of 0 may also mean that nothing is set that early, so
        // callers still have to test keyFrame(0).
        if (second == 0) return 0;
        unsigned prev = 0;
        for (unsigned k = 0; k <= length(); ++k) {
            if (m_reader.header().offsets[k] == 0) continue;
            if (k > second) break;
            prev = k;
        }
        return prev;
    }
    // Where second i's key frame lies in the packet area, when its entry is usable. The
    // bound is summed in 64 bits, so a damaged entry cannot wrap past it.
    std::optional<RecordingFileReader::KeyFrameSpan> keyFrame(unsigned second) const {
        auto span = m_reader.keyFrame(second);
        // Positions leave here relative to the packet area, and read() adds the block size back.
        // With the 708-byte block, file position 1708 becomes 1000.
        if (span) span->position -= kHeaderBlockBytes;
        return span;
    }
    // Stored bytes of the packet area; nullopt when the read fails.
    std::optional<std::string> read(uint64_t position, uint64_t size) const {
        // Empty pieces are normal: initSendFrameList makes them when a gap is under 30 bytes. They
        // have to count as read, not as failed.
        if (size == 0) return std::string();
        std::string bytes = m_reader.readAt(kHeaderBlockBytes + position, size);
        if (bytes.size() != size) return std::nullopt;
        return bytes;
    }

private:
    RecordingFileReader m_reader;
    std::string m_header;
    bool m_open = false;
};

LocalStorageServer* LocalStorageServer::getInstance() {
    // Initialisation of a local static runs once even when several threads make the first call.
    // Holding a pointer means no destructor runs at exit to join the sender thread.
    static LocalStorageServer* instance = new LocalStorageServer(true);
    return instance;
}

LocalStorageServer::LocalStorageServer(bool startSender) {
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        m_bIsReady = true;
    }
    if (!startSender) return;
    // Must be set before the thread starts, or senderLoop could see false and return at once. No
    // lock is needed because no other thread exists yet.
    m_bRun = true;
    m_thread = std::thread([this] { senderLoop(); });
}

LocalStorageServer::~LocalStorageServer() {
    {
        // Changing the flag under m_runLock keeps it from slipping in between the sender's test
        // and its sleep, where the wake-up would be missed and the join would wait for the
        // time-out.
        std::lock_guard<std::mutex> lock(m_runLock);
        m_bRun = false;
    }
    m_runWake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    clearSendList();
}

void LocalStorageServer::senderLoop() {
    constexpr std::chrono::milliseconds kTick{20};
    // With nothing queued the sender sleeps until a session comes, so an idle hub does not wake
    // fifty times a second; this only bounds a sleep nothing ended.
    constexpr std::chrono::seconds kIdleWait{1};
    std::unique_lock<std::mutex> lock(m_runLock);
    while (m_bRun) {
        // m_runLock is dropped while sending, so pushSendFrame and the destructor do not wait
        // behind a slow send.
        lock.unlock();
        update(kTickStep);
        const bool idle = sessionCount() == 0;
        lock.lock();
        if (!idle) {
            // This wait ignores m_sessionQueued on purpose: a new session must not shorten the
            // tick for those already playing.
            m_runWake.wait_for(lock, kTick, [this] { return !m_bRun; });
            continue;
        }
        const auto began = std::chrono::steady_clock::now();
        // A session queued after sessionCount() was read has already set the flag, so the wait
        // ends at once instead of sleeping through it.
        m_runWake.wait_for(lock, kIdleWait, [this] { return !m_bRun || m_sessionQueued; });
        m_sessionQueued = false;
        // Dividing two durations gives a plain count. A full one-second sleep is 50 ticks of 20
        // ms, which adds 50 * 0.03 = 1.5 tick seconds.
        const double ticks = std::chrono::duration<double>(std::chrono::steady_clock::now() - began) / kTick;
        lock.unlock();
        addIdleTime(static_cast<float>(ticks) * kTickStep);
        lock.lock();
    }
}

void LocalStorageServer::addIdleTime(float seconds) {
    std::lock_guard<std::mutex> lock(m_timeLock);
    // The cap stops the sum from growing without end and lies above kIdleLimit, so IsNoSendFrame
    // still turns true.
    m_fNoSendTime = std::min(m_fNoSendTime + seconds, 200.0f);
}

void LocalStorageServer::onServerFrameEvent(NetworkRecData frame) {
    if (frame.cmd != FRAME_CMD_STORAGE_PLAYBACK || frame.type != FRAME_CMD_REQ) return;
    const MYJson::Value request = jsonFromString(frame.payload);
    const uint32_t viewer = frame.srcId;
    std::string fileName = textMember(request, "fileName");
    // A longer name names no clip, and echoing it could overflow the length byte.
    if (fileName.size() > kMaxFileName) fileName.clear();
    const uint32_t offset = unsignedMember(request, "offset");
    const int32_t fastSec = intMember(request, "fastSec");
    const bool isP2P = boolMember(request, "isp2p");

    switch (intMember(request, "command")) {
    case END_STATUS:
        stopSendFrame(fileName, viewer);
        break;
    case PLAY_STATUS:
        // Only normal play is checked against checkIsHaveFile; fast play and motion stills are
        // limited just by the queue size in pushSendFrame.
        if (fastSec < 1) {
            if (checkIsHaveFile(viewer)) {
                answerError(viewer, fileName, "checkIsHaveFile(event.m_uDST) error");
                break;
            }
            auto session = initSendFrameList(offset, fileName, viewer, isP2P);
            if (session->length < 1)
                answerError(viewer, fileName, "!checkIsHaveFile(event.m_uDST) initSendFrameList error");
            else
                pushSendFrame(std::move(session));
        } else {
            auto session = initSpeedFrameList(offset, fileName, viewer, fastSec, isP2P);
            if (session->length < 1)
                answerError(viewer, fileName, "fastSec > 0 initSpeedFrameList error");
            else
                pushSendFrame(std::move(session));
        }
        break;
    case GET_HEADER_STATUS: {
        std::string answer;
        {
            // The answer is copied out under the lock and sent after it is released. bHeaderSent
            // stays as it is, so walk still sends the header in its own turn.
            std::lock_guard<std::mutex> lock(m_listLock);
            auto it = findSession(fileName, viewer);
            if (it != m_listSendFrame.end()) answer = headerMessage(**it);
        }
        if (answer.empty())
            answerError(viewer, fileName, "SendFileCommand::GET_HEADER_STATUS error");
        else
            sendToViewer(FRAME_CMD_STORAGE_PLAYBACK, answer, viewer);
        break;
    }
    case RESET_TIME_STATUS:
        resetTime(fileName, viewer);
        break;
    case GET_MOTION_STATUS:
        GetMotionFrame(offset, fileName, viewer, fastSec, isP2P);
        break;
    default:
        break;
    }
}

// Errors travel as END_STATUS with an "errorinfo" text. The send result is ignored because there
// is no queued session to end.
void LocalStorageServer::answerError(uint32_t uDst, const std::string& fileName, const char* errorInfo) {
    MYJson::Value v = head(fileName, END_STATUS);
    v["errorinfo"] = errorInfo;
    sendToViewer(FRAME_CMD_STORAGE_PLAYBACK, playbackMessage(v), uDst);
}

void LocalStorageServer::resetIdle() {
    std::lock_guard<std::mutex> lock(m_timeLock);
    m_fNoSendTime = 0;
}

std::unique_ptr<SEND_STORAGE_FRAME> LocalStorageServer::newSession(const std::string& fileName, uint32_t uDst,
                                                                   bool isP2P, bool keyOnly) {
    // Runs before the clip is looked at, so a request for a missing file also restarts the idle
    // clock.
    resetIdle();
    LinuxNetMgr* link = LinuxNetMgr::getInstance();
    if (link) link->openVideoConnect();
    auto session = std::make_unique<SEND_STORAGE_FRAME>();
    session->fileName = fileName;
    session->uDst = uDst;
    session->bIsP2P = isP2P;
    session->bKeyOnly = keyOnly;
    return session;
}

std::unique_ptr<SEND_STORAGE_FRAME> LocalStorageServer::initSendFrameList(uint32_t uOffset, const std::string& fileName,
                                                                          uint32_t uDst, bool isP2P) {
    auto session = newSession(fileName, uDst, isP2P, false);
    const ClipIndex clip(fileName);
    // The session comes back with length 0, which the caller takes as failure.
    if (!clip.usable()) return session;
    session->header = clip.header();

    auto& items = session->listData;
    bool readFailed = false;
    // After a failed read an empty item is still appended; that does no harm, because readFailed
    // discards the whole list below.
    auto put = [&](uint64_t position, uint64_t size, bool key) {
        std::optional<std::string> bytes = clip.read(position, size);
        if (!bytes) readFailed = true;
        items.push_back(STORAGE_FRAME_DATA{key, bytes ? std::move(*bytes) : std::string()});
    };
    // The bytes between two key frames go out in 30 pieces, the last taking the remainder.
    uint64_t pos = 0;  // just after the last key frame put; 0 while none is
    // Advances pos by exactly `gap`. For 100 bytes the chunk is 3, so 29 pieces carry 87 and the
    // last carries 13. For 20 bytes the chunk is 0, giving 29 empty pieces and one of 20.
    auto cut = [&](uint64_t gap) {
        const uint64_t chunk = gap / kPiecesPerGap;
        for (int piece = 0; piece < kPiecesPerGap - 1; ++piece, pos += chunk) put(pos, chunk, false);
        const uint64_t last = gap - chunk * (kPiecesPerGap - 1);
        put(pos, last, false);
        pos += last;
    };

    // Key frames at 0 (50 bytes) and 150 (40 bytes) in a packet area of 220 give key, 30 pieces,
    // key, 30 pieces: 62 items covering all 220 bytes. Bytes before the first key frame are left
    // out, so play opens on a key frame.
    for (unsigned i = clip.snap(uOffset); i <= clip.length() && !readFailed; ++i) {
        auto span = clip.keyFrame(i);
        if (!span) continue;
        if (pos != 0) {
            // An entry behind what is already sent would need a negative gap: skipped.
            if (span->position < pos) continue;
            cut(span->position - pos);
        }
        put(span->position, span->size, true);
        pos = span->position + span->size;
    }
    // Sends the tail after the last key frame. If no entry was usable, pos is still 0 and the
    // whole packet area goes out as non-key pieces.
    if (!readFailed && clip.packetBytes() > pos) cut(clip.packetBytes() - pos);

    if (readFailed) {
        log("playback: reading %s failed", fileName.c_str());
        items.clear();
    }
    session->length = static_cast<int64_t>(items.size());
    return session;
}

std::unique_ptr<SEND_STORAGE_FRAME> LocalStorageServer::initSpeedFrameList(uint32_t uOffset,
                                                                           const std::string& fileName, uint32_t uDst,
                                                                           int32_t fastSec, bool isP2P) {
    auto session = newSession(fileName, uDst, isP2P, true);
    const ClipIndex clip(fileName);
    // A step of 0 would keep the loop below on the same second forever.
    if (!clip.usable() || fastSec <= 0) return session;
    session->header = clip.header();
    // The 64-bit counter cannot wrap when a large fastSec is added. Unusable seconds are passed
    // one at a time, and the next step counts from the second really used: with key frames at 0,
    // 1, 4, 5 and 8 and fastSec 3, seconds 0, 4 and 8 are sent.
    for (uint64_t i = clip.snap(uOffset); i <= clip.length();) {
        auto span = clip.keyFrame(static_cast<unsigned>(i));
        if (!span) {
            ++i;
            continue;
        }
        std::optional<std::string> bytes = clip.read(span->position, span->size);
        if (!bytes) {
            session->listData.clear();
            break;
        }
        session->listData.push_back(STORAGE_FRAME_DATA{true, std::move(*bytes)});
        i += static_cast<uint64_t>(fastSec);
    }
    session->length = static_cast<int64_t>(session->listData.size());
    return session;
}

std::string LocalStorageServer::GetMotionFrame(uint32_t uOffset, const std::string& fileName, uint32_t uDst,
                                               int32_t fastSec, bool isP2P) {
    for (;;) {
        auto session = newSession(fileName, uDst, isP2P, true);
        session->bGetMotion = true;
        const ClipIndex clip(fileName);
        // An unreadable clip has length 0, so the offset drops to 0 and the error goes out in this
        // first round.
        if (clip.length() < uOffset) uOffset = clip.length();
        if (fastSec > 0 && clip.usable()) {
            session->header = clip.header();
            uOffset = clip.snap(uOffset);
            for (unsigned i = uOffset; i <= clip.length(); ++i) {
                auto span = clip.keyFrame(i);
                if (!span) continue;
                std::optional<std::string> bytes = clip.read(span->position, span->size);
                if (!bytes) break;
                session->listData.push_back(STORAGE_FRAME_DATA{true, std::move(*bytes)});
                session->length = 1;
                pushSendFrame(std::move(session));
                return {};
            }
        }
        if (uOffset == 0) {
            answerError(uDst, fileName, "GetMotionFrame error");
            return {};
        }
        // Reached when no key frame from this second on could be read, or when fastSec is below 1.
        // With key frames every 8 seconds, a start at 37 snaps to 32, then tries 22 (snapped to
        // 16), then 6 (snapped to 0), and then gives up. The offset shrinks each round, so the
        // loop ends.
        uOffset = uOffset <= 10 ? 0 : uOffset - 10;
    }
}

void LocalStorageServer::pushSendFrame(std::unique_ptr<SEND_STORAGE_FRAME> session) {
    if (!session) return;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        if (m_listSendFrame.size() >= kMaxSessions) return;  // dropped without an answer
        session->id = m_nextId++;
        m_listSendFrame.push_back(std::move(session));
    }
    {
        // The session must be in the list before this flag is set. Otherwise the sender could
        // consume the flag, find nothing and sleep again for up to a second.
        std::lock_guard<std::mutex> lock(m_runLock);
        m_sessionQueued = true;
    }
    m_runWake.notify_all();
}

// True means refuse. While viewer A has one normal session, A may open a second but not a third,
// and any other viewer is refused at once. Key-only sessions are skipped in that test but count
// toward kBusySessions.
bool LocalStorageServer::checkIsHaveFile(uint32_t uDst) {
    std::lock_guard<std::mutex> lock(m_listLock);
    int own = 0;
    for (const auto& session : m_listSendFrame) {
        if (session->bKeyOnly) continue;
        if (session->uDst != uDst) return true;
        if (++own >= kNormalPerViewer) return true;
    }
    return m_listSendFrame.size() >= kBusySessions;
}

LocalStorageServer::SessionList::iterator LocalStorageServer::findSession(const std::string& fileName,
                                                                          uint32_t uDst) {
    // New sessions are appended, so if a viewer has queued the same file twice, the older session
    // is the one found.
    for (auto it = m_listSendFrame.begin(); it != m_listSendFrame.end(); ++it)
        if ((*it)->fileName == fileName && (*it)->uDst == uDst) return it;
    return m_listSendFrame.end();
}

void LocalStorageServer::stopSendFrame(const std::string& fileName, uint32_t uDst) {
    std::unique_ptr<SEND_STORAGE_FRAME> stopped;  // deleted after the lock is dropped
    std::lock_guard<std::mutex> lock(m_listLock);
    auto it = findSession(fileName, uDst);
    if (it == m_listSendFrame.end()) return;
    stopped = std::move(*it);
    m_listSendFrame.erase(it);
}

void LocalStorageServer::resetTime(const std::string& fileName, uint32_t uDst) {
    std::lock_guard<std::mutex> lock(m_listLock);
    auto it = findSession(fileName, uDst);
    if (it != m_listSendFrame.end()) (*it)->fTimeOut = 0;
}

bool LocalStorageServer::checkIsHaveFrame(const std::string& fileName, uint32_t uDst) {
    std::lock_guard<std::mutex> lock(m_listLock);
    return findSession(fileName, uDst) != m_listSendFrame.end();
}

void LocalStorageServer::clearSendList() {
    // Declared before the lock because locals are destroyed in reverse order: the mutex is
    // released first, and freeing the clip data does not hold up other threads. stopSendFrame,
    // walk and update rely on the same order.
    std::list<std::unique_ptr<SEND_STORAGE_FRAME>> gone;
    std::lock_guard<std::mutex> lock(m_listLock);
    gone.swap(m_listSendFrame);
}

bool LocalStorageServer::IsNoSendFrame() {
    std::lock_guard<std::mutex> lock(m_timeLock);
    // With nothing being sent, 150 tick seconds at 0.03 per 20 ms tick are about 5000 ticks, or
    // 100 seconds of real time.
    return m_fNoSendTime > kIdleLimit;
}

size_t LocalStorageServer::sessionCount() {
    std::lock_guard<std::mutex> lock(m_listLock);
    return m_listSendFrame.size();
}

// Produces at most one message per call and returns true only when there is one to send. The other
// fields of `out` are overwritten at each session visited, so they mean something only on true.
bool LocalStorageServer::walk(float dt, Outgoing& out) {
    std::unique_ptr<SEND_STORAGE_FRAME> ended;  // deleted after the lock is dropped
    std::lock_guard<std::mutex> lock(m_listLock);
    if (!m_bIsReady) return false;
    for (auto it = m_listSendFrame.begin(); it != m_listSendFrame.end(); ++it) {
        SEND_STORAGE_FRAME& session = **it;
        session.fTimeOut += dt;
        session.fSendTime += dt;
        out.isP2P = session.bIsP2P;
        out.keyOnly = session.bKeyOnly;
        out.dst = session.uDst;
        out.sessionId = session.id;

        // Tested before the pacing, so a finished session is removed without waiting to be due. A
        // motion still leaves fTimeOut alone, so once its one item is gone it normally ends
        // without a notice.
        if (session.listData.empty() || session.fTimeOut >= kSessionTimeOut) {
            // A last item sets the time-out past the limit, so its session ends with the notice.
            if (session.fTimeOut > kSessionTimeOut) {
                MYJson::Value v = head(session.fileName, END_STATUS);
                v["errorinfo"] = "list time out error";
                if (session.bGetMotion) v["bGetMotion"] = true;
                out.message = playbackMessage(v);
            }
            ended = std::move(*it);
            m_listSendFrame.erase(it);
            // Leaving here also avoids using `it`, which the erase has invalidated.
            return !out.message.empty();
        }

        // One step of 0.03 already exceeds 0.02, so a normal session alone in the list is due at
        // every tick, while a key-only one needs about ten steps, roughly 0.2 seconds.
        const bool due = session.bKeyOnly ? session.fSendTime > 0.3f : session.fSendTime > 0.02f;
        if (!due) continue;
        session.fSendTime = 0;

        if (!session.bHeaderSent) {
            session.bHeaderSent = true;
            out.message = headerMessage(session);
            return !out.message.empty();
        }
        const STORAGE_FRAME_DATA& item = session.listData.front();
        if (!session.bGetMotion) {
            MYJson::Value v = head(session.fileName, ACKPACK_STATUS);
            v["iskey"] = item.bIsKey;
            // The counter is shared by all sessions, so the numbers one viewer sees can have gaps
            // while several sessions play.
            v["iCurNUMber"] = m_itemCounter++;
            v["length"] = static_cast<MYJson::Int64>(item.data.size());
            --session.length;
            // Checked before the pop, so size 1 means this is the last item. Setting 60 exceeds
            // the limit of 59, and the next visit then sends the end notice, with the same
            // "errorinfo" text as a real time-out.
            if (session.listData.size() == 1) {
                v["playend"] = 1;
                session.fTimeOut = 60;
            }
            out.message = playbackMessage(v, item.data);
        } else {
            MYJson::Value v = head(session.fileName, MOTION_STATUS);
            v["iskey"] = true;
            v["length"] = static_cast<MYJson::Int64>(item.data.size());
            out.message = playbackMessage(v, item.data);
        }
        session.listData.pop_front();
        return !out.message.empty();
    }
    return false;
}

bool LocalStorageServer::send(const Outgoing& out) {
    // Everything walk produces, headers and end notices included, goes out under the data command;
    // direct answers to requests use FRAME_CMD_STORAGE_PLAYBACK.
    if (!out.isP2P) return sendToViewer(FRAME_CMD_STORAGE_PLAYBACK_DATA, out.message, out.dst);
    // The legacy peer channel; this system has none, so it reports failure.
    LinuxNetMgr* link = LinuxNetMgr::getInstance();
    return link && link->sendP2PFrame(static_cast<int>(out.dst),
                                      out.keyOnly ? kLegacyKeyOnlyChannel : kLegacyNormalChannel, out.message);
}

void LocalStorageServer::update(float dt) {
    float step = dt;
    for (;;) {
        Outgoing out;
        if (!walk(step, out)) {
            std::lock_guard<std::mutex> lock(m_timeLock);
            // After a pass that sent something step is 0, so only ticks without output add idle
            // time.
            if (m_fNoSendTime < 200) m_fNoSendTime += step;
            return;
        }
        if (!send(out)) {
            // Only the session whose send failed ends; other viewers' playback goes on.
            log("playback: a send to viewer %u failed; its session ends", out.dst);
            std::unique_ptr<SEND_STORAGE_FRAME> failed;
            std::lock_guard<std::mutex> lock(m_listLock);
            for (auto it = m_listSendFrame.begin(); it != m_listSendFrame.end(); ++it) {
                // If the session was stopped during the send, no id matches and nothing is
                // removed.
                if ((*it)->id != out.sessionId) continue;
                failed = std::move(*it);
                m_listSendFrame.erase(it);
                break;
            }
            return;
        }
        // The tick's time is charged in the first pass only. Added again, it would make a normal
        // session due right after being served, and the loop would drain its whole clip in one
        // tick.
        step = 0;
    }
}
