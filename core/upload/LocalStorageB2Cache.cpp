/*
 * Gathers one camera's packets into clips, either back to back or around motion, and uploads them
 * to B2 or S3 storage. Packets come in through appendSharedPiece under m_lockBuilding and build up
 * behind a key-frame index; a finished clip passes through handOver into the single upload slot,
 * or into the spool when the slot is taken or the cloud link is down. The upload loop takes the
 * slot, sends the clip, and announces it with a notice; a clip that fails goes to the spool for a
 * later attempt. The two sides share the slot through m_uploadStatus: 0 is free, 1 is ready, 2 is
 * taken by the upload side. init comes before start, as it sets the camera id, the spool and the
 * time limits.
 */
#include "core/upload/LocalStorageB2Cache.h"

#include <openssl/evp.h>
#include <resolv.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>
#include <cstdio>
#include <cstring>

#include "core/account/AccountData.h"
#include "core/foundation/OpenSslHandles.h"
#include "core/account/CCLog.h"
#include "core/account/LoginStep.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/UserDefault.h"
#include "core/foundation/Log.h"
#include "core/foundation/SystemClock.h"
#include "core/stream/CameraController.h"
#include "core/stream/StoredHeader.h"
#include "core/upload/HttpsSetup.h"
#include "core/upload/S3Upload.h"
#include "core/upload/Tools_UploadFiles.h"

namespace {

// Error reports go out with kPlainFrame; the requests for an upload address or storage keys and
// the clip notice go out with kAesFrame.
constexpr int32_t kPlainFrame = 253;
constexpr int32_t kAesFrame = 254;
constexpr uint32_t kToServer = 0xFFFFFFFF;
// Plan periods are counted in hours and clip times in milliseconds, so a 24-hour plan adds
// 86400000.
constexpr uint64_t kHourMs = 3600000;

// Logged when a key frame's time stamp lies before the clip's first one. The caller then refuses
// the frame, because the unsigned difference of the two would wrap round to a huge duration.
void logRangeError(uint32_t cameraId, uint32_t start, uint32_t time) {
    log("------------------------------------------------\n");
    log("test the BUG: RangeError: index out of range\n");
    log("files[%d].video_start_time = %u\n", cameraId, start);
    log("recordingData.timestamp = %u\n", time);
    log("------------------------------------------------\n");
}

}  // namespace

// The upload slot has to hold kHeaderBlockBytes plus a full clip buffer, since handOver copies the
// header block and then the packets into it.
LocalStorageB2Cache::LocalStorageB2Cache()
    : m_packets(new uint8_t[kClipBufferBytes]()), m_uploadBuffer(new uint8_t[kUploadSlotBytes]()) {}

// The upload thread works on this object's members, so it has to be joined before they go;
// destroying a std::thread that is still joinable would also end the program.
LocalStorageB2Cache::~LocalStorageB2Cache() { stop(); }

// Milliseconds, but with the resolution of a second: 12.9 s gives 12000. Clip times and file names
// are therefore multiples of 1000.
uint64_t LocalStorageB2Cache::nowMs() { return static_cast<uint64_t>(SystemClock::current().now().tv_sec) * 1000; }

// Can be called again: the spool and the notices are created once and then kept. Without a
// writable path there is no spool, and a clip that finds the slot taken or the link down is then
// dropped by handOver.
bool LocalStorageB2Cache::init(uint32_t cameraId) {
    m_uCameraId = cameraId;
    if (!m_spool && SYSTEM_WRITABLE_PATH) m_spool = ClipSpool::forFolder(std::string(SYSTEM_WRITABLE_PATH) + "clip_spool");
    if (!m_notices && m_spool) m_notices = ClipNotices::forFolder(m_spool->folder());
    // The setting can only shorten continuous clips. Zero, a negative value or one not below
    // kContinuousClipSeconds leaves m_continuousSeconds as it was.
    const int seconds = UserDefault::getInstance()->getIntegerForKey("cloudClipSeconds");
    if (seconds > 0 && static_cast<uint32_t>(seconds) < kContinuousClipSeconds)
        m_continuousSeconds = static_cast<uint32_t>(seconds);
    const int timeout = UserDefault::getInstance()->getIntegerForKey("clipUploadTimeoutSeconds");
    m_transferSeconds = timeout > 0 ? timeout : kTransferSeconds;
    printf("LocalStorageB2Cache::init %d\n", cameraId);
    return true;
}

// ---- Life cycle ----

void LocalStorageB2Cache::takeHeader(const t_VideoHeader& header, const std::string& extradata) {
    // The index inside the given header is copied along with the rest, which is why both callers
    // clear offsets, offset_sizes and length afterwards.
    m_videoHeader = header;
    m_strExtraData = extradata;
    log("LocalStorageB2Cache extradata:%s", KZBUtils::aToHexString(extradata).c_str());
    // The stored block has room for this much configuration; the rest is cut there.
    if (extradata.size() > kHeaderBlockBytes - kVideoHeaderBytes)
        log("LocalStorageB2Cache extradata of %zu bytes cut to %zu", extradata.size(),
            kHeaderBlockBytes - kVideoHeaderBytes);
}

// Puts clip building, slot, request timer and bitrate state back to the beginning. start calls it
// with m_lockBuilding held, so no packet can arrive half way through.
void LocalStorageB2Cache::reset(const t_VideoHeader& header, const std::string& extradata) {
    takeHeader(header, extradata);
    m_uVideoStartTime = 0;
    m_uVideoDuration = 0;
    m_uStartTime = 0;
    m_uEndTime = 0;
    // This has to come before the size is set to 0, because the size tells how much of the buffer
    // was used.
    if (m_curPieces.empty()) std::memset(m_packets.get(), 0, m_uPacketsSize);
    m_curPieces.clear();
    m_uPacketsSize = 0;
    {
        // A clip the upload thread has taken (2) stays its own until it frees the slot.
        std::lock_guard<std::mutex> lock(m_lockUploadStatus);
        if (m_uploadStatus != 2) {
            // slotClip reads the upload fields, so the waiting clip is copied out before they are
            // cleared below. It takes no lock itself and can be called with this one held.
            if (m_uploadStatus == 1 && m_spool) m_spool->put(slotClip(true));  // not sent yet: kept
            m_uploadStatus = 0;
            m_uExpiredTime = 0;
            m_uUploadTime = 0;
            m_uUploadSize = 0;
            m_uUploadEventTime = 0;
        }
    }
    curMotionStatus = 0;
    uUploadSuccessCount = 0;
    m_uMotionStartTime = 0;
    uUploadFailedCount = 0;
    {
        std::lock_guard<std::mutex> lock(m_lockCredentials);
        m_fRequestTime = 0;
    }
    m_curCacheData = CacheData2{};
    // A percentage: 100 is the full bitrate, and bitrateAfterHandOver moves it between 20 and 100.
    uCurBitrateRatio = 100;
    m_bIsRecording = false;
    clearCacheData();
    std::memset(m_videoHeader.offsets, 0, sizeof(m_videoHeader.offsets));
    std::memset(m_videoHeader.offset_sizes, 0, sizeof(m_videoHeader.offset_sizes));
    m_videoHeader.length = 0;
}

// Ends the clip in progress when start is called on a cache that already runs. A continuous clip
// is handed over; in motion mode the pre-roll groups and the clip in progress are discarded.
void LocalStorageB2Cache::closeClipForRestart() {
    // The new stream's time stamps start over: what was built belongs to the old header.
    if (m_bIsRecording) {
        if (m_uPacketsSize > 0) {
            // The end is the start plus the whole seconds of the duration: a start of 5000 and a
            // duration of 12700 give 17000.
            m_uEndTime = m_uStartTime + static_cast<uint64_t>(m_uVideoDuration / 1000) * 1000;
            saveCacheToLocalStorageB2();
        }
    } else {
        clearCacheData();
    }
    m_curCacheData = CacheData2{};
    // saveCacheToLocalStorageB2 leaves the buffer and the index in place, so they are emptied
    // here.
    restartClip();
    m_uVideoStartTime = 0;
}

// Handles three cases. A paused cache is reset and resumed, a running one closes its clip and
// takes the new header, and a stopped one is reset and gets a new upload thread. m_lockBuilding is
// taken before m_lockThread; code that needs both has to keep that order.
void LocalStorageB2Cache::start(const t_VideoHeader& header, const std::string& extradata) {
    std::lock_guard<std::mutex> building(m_lockBuilding);
    std::lock_guard<std::mutex> threadLock(m_lockThread);
    if (IsPause()) {
        {
            std::lock_guard<std::mutex> lock(m_lockPause);
            m_bPause = false;
        }
        reset(header, extradata);
    } else if (IsRuning()) {
        // The order matters: the clip being closed is encoded with the old header, which
        // takeHeader then replaces.
        closeClipForRestart();
        takeHeader(header, extradata);
        std::memset(m_videoHeader.offsets, 0, sizeof(m_videoHeader.offsets));
        std::memset(m_videoHeader.offset_sizes, 0, sizeof(m_videoHeader.offset_sizes));
        m_videoHeader.length = 0;
        return;
    }
    // A cache that was paused while running still has its thread. Assigning a new one to a
    // joinable std::thread would end the program.
    if (IsRuning()) return;
    reset(header, extradata);
    {
        // The flag has to be set before the thread starts, since uploadLoop ends as soon as it
        // finds it false.
        std::lock_guard<std::mutex> lock(m_lockRun);
        m_bRun = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_lockPause);
        m_bPause = false;
    }
    printf("LocalStorageB2Cache::start \n");
    // With m_bPassesByCaller set no thread is started, and uploads advance only when runOnePass is
    // called from elsewhere.
    if (!m_bPassesByCaller) m_thread = std::thread(UpLoadFileThread2, this);
}

// Ends the upload thread and moves a clip that still waits in the slot to the spool. A second call
// finds no thread to join and no waiting clip, and changes nothing more.
void LocalStorageB2Cache::stop() {
    {
        std::lock_guard<std::mutex> threadLock(m_lockThread);
        if (IsRuning()) {
            {
                // Changing the flag under m_lockRun keeps uploadLoop from missing the wake-up
                // between testing it and going to sleep. The lock is released before the join,
                // because the thread needs it in IsRuning to finish.
                std::lock_guard<std::mutex> lock(m_lockRun);
                m_bRun = false;
            }
            m_runChanged.notify_all();
            printf("LocalStorageB2Cache::stop \n");
        }
        if (m_thread.joinable()) m_thread.join();
    }
    clearCacheData();
    {
        // A clip still waiting is kept for the next run.
        std::lock_guard<std::mutex> lock(m_lockUploadStatus);
        if (m_uploadStatus == 1 && m_spool) m_spool->put(slotClip(true));
        m_uploadStatus = 0;
    }
    printf("LocalStorageB2Cache::stop end \n");
}

// Uploads stop from the next pass on; a transfer already under way continues, as its abort check
// looks at IsRuning only. The pre-roll is dropped, and start ends the pause.
void LocalStorageB2Cache::pause() {
    std::lock_guard<std::mutex> lock(m_lockPause);
    m_bPause = true;
    clearCacheData();
}

bool LocalStorageB2Cache::IsRuning() {
    std::lock_guard<std::mutex> lock(m_lockRun);
    return m_bRun;
}

bool LocalStorageB2Cache::IsPause() {
    std::lock_guard<std::mutex> lock(m_lockPause);
    return m_bPause;
}

void LocalStorageB2Cache::setUploadStatus(uint8_t status) {
    std::lock_guard<std::mutex> lock(m_lockUploadStatus);
    m_uploadStatus = status;
}

uint8_t LocalStorageB2Cache::getUploadStatus() {
    std::lock_guard<std::mutex> lock(m_lockUploadStatus);
    return m_uploadStatus;
}

// ---- Clip building ----

void LocalStorageB2Cache::restartClip() {
    // Empties the clip and sets its wall-clock start to now. m_uVideoStartTime is left to the
    // callers: those that set it to 0 let the next key frame define the start, others set it to
    // the time stamp at hand.
    std::memset(m_videoHeader.offsets, 0, sizeof(m_videoHeader.offsets));
    std::memset(m_videoHeader.offset_sizes, 0, sizeof(m_videoHeader.offset_sizes));
    // Only the used part can hold old bytes; a group of pieces has none there.
    if (m_curPieces.empty()) std::memset(m_packets.get(), 0, m_uPacketsSize);
    m_curPieces.clear();
    m_videoHeader.length = 0;
    m_uStartTime = nowMs();
    m_uVideoDuration = 0;
    m_uPacketsSize = 0;
}

// Enters a key frame in the index, where s is the whole second within the clip and offset is the
// position in the packet bytes. It returns false, changing nothing, when the second has no place
// there.
bool LocalStorageB2Cache::recordKeyFrame(uint32_t s, uint32_t offset, uint32_t size) {
    // The index has OFFSET_BLOCK entries; a key frame past them has no place in it.
    if (s >= OFFSET_BLOCK) return false;
    // Seconds after the first have to rise and can be used once. Key frames at 0, 2000 and 2400 ms
    // fall into seconds 0, 2 and 2: the third is refused because entry 2 is set and length is
    // already 2.
    if (s != 0 && !(m_videoHeader.offsets[s] == 0 && m_videoHeader.length < s)) return false;
    m_videoHeader.offsets[s] = offset;
    m_videoHeader.offset_sizes[s] = size;
    // length holds the last second that has a key frame, not the number of entries, so a clip with
    // one key frame at its start has 0 here.
    m_videoHeader.length = static_cast<uint16_t>(s);
    return true;
}

// Does not test for room: callers first check that m_uPacketsSize plus the packet fits into
// kClipBufferBytes.
void LocalStorageB2Cache::appendPacket(std::string_view packet) {
    std::memcpy(m_packets.get() + m_uPacketsSize, packet.data(), packet.size());
    m_uPacketsSize += static_cast<uint32_t>(packet.size());
}

// Adds a piece to the group without copying it when an owner keeps its bytes alive. A piece
// without an owner is only a view of the caller's memory, so it gets a string of its own and the
// view is pointed at that.
void LocalStorageB2Cache::keepPiece(SharedPiece piece) {
    if (!piece.owner) {
        auto copy = std::make_shared<const std::string>(piece.bytes);
        piece.bytes = *copy;
        piece.owner = std::move(copy);
    }
    m_uPacketsSize += static_cast<uint32_t>(piece.bytes.size());
    m_curPieces.push_back(std::move(piece));
}

// A group lies either in the clip buffer or in m_curPieces, never in both; its key frame decides
// which, and the packets that follow go the same way.
void LocalStorageB2Cache::appendToGroup(SharedPiece piece) {
    if (m_curPieces.empty())
        appendPacket(piece.bytes);
    else
        keepPiece(std::move(piece));
}

// Writes a group out in one run, from its buffer or from its pieces in order. size has to equal
// the sum of the pieces, as it is returned as the distance the caller advances; bytes may be null
// when there are pieces.
uint32_t LocalStorageB2Cache::copyGroup(uint8_t* to, const std::unique_ptr<uint8_t[]>& bytes,
                                        const std::vector<SharedPiece>& pieces, uint32_t size) {
    if (pieces.empty()) {
        std::memcpy(to, bytes.get(), size);
        return size;
    }
    for (const SharedPiece& piece : pieces) {
        std::memcpy(to, piece.bytes.data(), piece.bytes.size());
        to += piece.bytes.size();
    }
    return size;
}

// For callers whose bytes are valid during the call only: with no owner given, they are copied
// into the clip buffer or into a string made by keepPiece.
bool LocalStorageB2Cache::appendCacheFile(uint32_t cameraId, bool isKey, uint32_t time, std::string_view cipher,
                                          uint8_t& motionStatus) {
    return appendSharedPiece(cameraId, isKey, time, nullptr, cipher, motionStatus);
}

// Entry point for packets. The lock is held for the whole call, so the methods below it can change
// the clip state without locking it again. motionStatus is passed by reference because
// motionPushData may set it back to 0.
bool LocalStorageB2Cache::appendSharedPiece(uint32_t cameraId, bool isKey, uint32_t time,
                                            std::shared_ptr<const std::string> owner, std::string_view cipher,
                                            uint8_t& motionStatus) {
    std::lock_guard<std::mutex> building(m_lockBuilding);
    if (isKey) log("cameraId:%d dataSize:%lu ###[%u]###", cameraId, static_cast<unsigned long>(cipher.size()), time);
    const bool recording = AccountData::getInstance()->checkCameraRecordingType(cameraId);
    // When the recording type changes, everything built so far is dropped, and the new mode begins
    // empty with the next key frame. Setting the video start to 0 makes that key frame define the
    // new time base.
    if (recording != m_bIsRecording) {
        m_bIsRecording = recording;
        restartClip();
        m_uVideoStartTime = 0;
        m_curCacheData = CacheData2{};
        clearCacheData();
    }
    if (recording)
        recordingPushData(cameraId, isKey, time, cipher, motionStatus);
    else
        motionPushData(cameraId, isKey, time, SharedPiece{std::move(owner), cipher}, motionStatus);
    return true;
}

bool LocalStorageB2Cache::holdsMotion() {
    std::lock_guard<std::mutex> building(m_lockBuilding);
    return !m_bIsRecording && curMotionStatus != 0;
}

// Returns true only on the step from no motion to motion, so a 1 repeated with each packet does
// not restart the event. Values other than 0 and 1 change nothing.
bool LocalStorageB2Cache::noteMotion(uint8_t motion) {
    if (motion == 0) {
        curMotionStatus = 0;
        return false;
    }
    if (motion != 1 || curMotionStatus != 0) return false;
    curMotionStatus = 1;
    m_uMotionStartTime = nowMs();
    return true;
}

// Builds clips around motion in steps kept in curMotionStatus. At 0 it only collects pre-roll
// groups, each a key frame and the packets after it. At 1 motion has begun, and the next key frame
// with enough pre-roll turns the groups into the first clip. At 2 the continuation is being built,
// and at 3 that has been handed over and the next key frame returns the state to 0.
bool LocalStorageB2Cache::motionPushData(uint32_t cameraId, bool isKey, uint32_t time, SharedPiece piece,
                                         uint8_t& motion) {
    const std::string_view packet = piece.bytes;
    // 0 makes the key frame that follows the pre-roll clip set the start of the continuation.
    if (noteMotion(motion)) m_uVideoStartTime = 0;
    // Motion that begins before enough pre-roll is held does not make a clip at once: packets keep
    // going into groups until the count or the size is reached.
    bool active = curMotionStatus == 2 || curMotionStatus == 3;
    if (curMotionStatus == 1) {
        std::lock_guard<std::mutex> lock(m_lockCacheData);
        active = m_listCacheData.size() >= kPreRollGroups || m_uCacheDataSize > VIDEO_MOTION_MAX_SIZE;
    }
    const uint32_t size = static_cast<uint32_t>(packet.size());

    if (!active) {
        if (isKey) {
            if (size > kClipBufferBytes) return true;  // larger than the buffer itself
            // A key frame closes the group before it. pushBuiltGroup reads the size and takes over
            // the buffer or the pieces, so they are reset only afterwards.
            if (m_uPacketsSize != 0) {
                m_curCacheData.pData = m_curPieces.empty() ? m_packets.get() : nullptr;
                m_curCacheData.uSize = m_uPacketsSize;
                pushBuiltGroup(m_curCacheData);
                m_uPacketsSize = 0;
                m_curCacheData = CacheData2{};
            }
            // A group begun on a shared payload shares its pieces until motion makes a clip of
            // it (no copy per packet); one without an owner is built in the clip buffer.
            m_curPieces.clear();
            if (piece.owner) {
                m_uPacketsSize = 0;
                keepPiece(std::move(piece));
            } else {
                // The buffer pointer is read afresh here, since pushBuiltGroup may have given the
                // old buffer away with the group.
                std::memcpy(m_packets.get(), packet.data(), size);
                m_uPacketsSize = size;
            }
            m_curCacheData.uKeyFrameSize = size;
            // Both clocks are kept: the stream's time stamp gives the distances for the index, the
            // wall clock gives the start time of the clip.
            m_curCacheData.uTimestamp = time;
            m_curCacheData.uTime = nowMs();
            return true;
        }
        // Packets before the first key frame are dropped, as nothing could be decoded from them. A
        // group already above the limit takes no more, since pushBuiltGroup will not keep it
        // anyway.
        if (m_uPacketsSize == 0 || m_uPacketsSize > VIDEO_MOTION_MAX_SIZE) return true;
        if (m_uPacketsSize + size > kClipBufferBytes) return true;
        appendToGroup(std::move(piece));
        return true;
    }

    if (isKey) {
        if (curMotionStatus == 1) {
            // Held to the end of this block, which is why the list is emptied through
            // clearCacheDataLocked: clearCacheData would lock the same mutex again and hang.
            std::unique_lock<std::mutex> lock(m_lockCacheData);
            // The group in progress runs up to this key frame, where the continuation begins.
            const CacheData2 current = m_curCacheData;
            // A key frame size of 0 means that no group has been begun, so whatever size is
            // recorded does not count.
            const uint32_t currentSize = current.uKeyFrameSize != 0 ? m_uPacketsSize : 0;
            // Groups that would overflow the clip buffer go, oldest first.
            while (!m_listCacheData.empty() && m_uCacheDataSize + currentSize > kClipBufferBytes) {
                log("pre-roll group of %u bytes left out", m_listCacheData.front().data.uSize);
                m_uCacheDataSize -= m_listCacheData.front().data.uSize;
                m_listCacheData.pop_front();
            }
            // The group in progress sits at the start of the buffer where the older groups belong,
            // so it is moved behind their total size before they are copied in. The ranges can
            // overlap, hence memmove: 80 bytes moved by 60 go from 0-79 to 60-139.
            if (currentSize > 0 && m_curPieces.empty())
                std::memmove(m_packets.get() + m_uCacheDataSize, m_packets.get(), currentSize);
            else if (currentSize > 0)
                copyGroup(m_packets.get() + m_uCacheDataSize, nullptr, m_curPieces, currentSize);
            // With no pieces left, appendToGroup writes the packets of the continuation straight
            // into the clip buffer.
            m_curPieces.clear();
            std::memset(m_videoHeader.offsets, 0, sizeof(m_videoHeader.offsets));
            std::memset(m_videoHeader.offset_sizes, 0, sizeof(m_videoHeader.offset_sizes));
            m_videoHeader.length = 0;
            // From here the size serves as the write position and grows with each group copied in.
            m_uPacketsSize = 0;
            const CacheData2& oldest = m_listCacheData.empty() ? current : m_listCacheData.front().data;
            // These are copied out of the list entry because oldest may refer to the front of the
            // list, which is emptied before the last use.
            const uint32_t oldestStamp = oldest.uTimestamp;
            const uint64_t oldestTime = oldest.uTime;
            m_uStartTime = oldestTime;
            log("curMotionStatus == 1 saveCacheToB2ByMotion");
            for (const PreRollGroup& group : m_listCacheData) {
                // With the oldest group at 20000 and this one at 22500, the key frame belongs to
                // second 2.
                const uint32_t s = (group.data.uTimestamp - oldestStamp) / 1000;
                // One group refused by the index gives up the whole clip. The status stays 1, so
                // groups are collected anew and the clip is made once the pre-roll is full again.
                if (!recordKeyFrame(s, m_uPacketsSize, group.data.uKeyFrameSize)) {
                    log("not offset keyframe, get rid of it -currentIndex:%d -offsetValue:%d -lastIndex:%d\n", s,
                        s < OFFSET_BLOCK ? m_videoHeader.offsets[s] : 0, m_videoHeader.length);
                    clearCacheDataLocked();
                    m_uPacketsSize = m_uCacheDataSize + currentSize;  // what restartClip has to zero
                    m_curCacheData = CacheData2{};
                    restartClip();
                    return false;
                }
                log("packets_size:%lu", static_cast<unsigned long>(m_uPacketsSize));
                m_uPacketsSize += copyGroup(m_packets.get() + m_uPacketsSize, group.bytes, group.pieces, group.data.uSize);
            }
            if (currentSize > 0) {
                const uint32_t s = (current.uTimestamp - oldestStamp) / 1000;
                // If the index refuses the group in progress, the clip is saved without it. Its
                // bytes are zeroed here because they lie past m_uPacketsSize, where restartClip
                // does not reach.
                if (recordKeyFrame(s, m_uPacketsSize, current.uKeyFrameSize))
                    m_uPacketsSize += currentSize;
                else
                    std::memset(m_packets.get() + m_uPacketsSize, 0, currentSize);
            }
            log("curMotionStatus == 1 saveCacheToB2ByMotion 2");
            // The clip ends at this key frame: a start of 5000000 with stamps 20000 and 31500
            // gives 11 whole seconds, so 5011000.
            m_uEndTime = oldestTime + static_cast<uint64_t>((time - oldestStamp) / 1000) * 1000;
            clearCacheDataLocked();
            m_curCacheData = CacheData2{};
            // Hands the clip over, moves the status to 2 and empties the buffer, so the key frame
            // at hand becomes the first one of the continuation below.
            saveCacheToB2ByMotion();
        } else if (curMotionStatus == 2) {
            // Clips are cut at key frames only, so that each begins with one. The duration tested
            // here is still the one of the previous key frame; the new one is worked out further
            // down.
            if (m_uVideoDuration / 1000 > kContinuationSeconds || m_uPacketsSize > VIDEO_MOTION_MAX_SIZE) {
                log("curMotionStatus == 2 saveCacheToB2ByMotion");
                m_uEndTime = m_uStartTime + static_cast<uint64_t>(m_uVideoDuration / 1000) * 1000;
                saveCacheToB2ByMotion();
                // The key frame at hand starts the next clip and so lands in second 0.
                m_uVideoStartTime = time;
            }
        } else if (curMotionStatus == 3) {
            log("curMotionStatus == 3 end MotionStatus");
            // This is the caller's variable, cleared along with the state; a motion of 1 has to be
            // reported again before another event begins.
            motion = 0;
            curMotionStatus = 0;
        }

        if (m_uVideoStartTime == 0) {
            m_uStartTime = nowMs();
            m_uVideoStartTime = time;
        }
        // Tested before the subtraction, which is unsigned and would turn an earlier time stamp
        // into a very long duration.
        if (time < m_uVideoStartTime) {
            logRangeError(cameraId, m_uVideoStartTime, time);
            return false;
        }
        m_uVideoDuration = time - m_uVideoStartTime;
        if (!recordKeyFrame(m_uVideoDuration / 1000, m_uPacketsSize, size)) {
            log("not offset keyframe, get rid of it\n");
            return false;
        }
    } else if (m_uPacketsSize == 0) {
        return true;
    }

    // Summed in 64 bits so that the total cannot wrap. A clip that would overflow is given up, not
    // handed over, and since the size is then 0, further packets are skipped until the next key
    // frame.
    if (static_cast<uint64_t>(m_uPacketsSize) + size > kClipBufferBytes) {
        restartClip();
        m_uVideoStartTime = time;
        return true;
    }
    appendToGroup(std::move(piece));
    return true;
}

// Builds clips back to back. Each is cut at the first key frame past the time or size limit, and
// that key frame opens the next clip; motion only supplies the event time.
bool LocalStorageB2Cache::recordingPushData(uint32_t cameraId, bool isKey, uint32_t time, std::string_view packet,
                                            uint8_t& motion) {
    noteMotion(motion);
    const uint32_t size = static_cast<uint32_t>(packet.size());
    if (isKey) {
        if (m_uVideoStartTime == 0) {
            m_uStartTime = nowMs();
            m_uVideoStartTime = time;
        }
        if (time < m_uVideoStartTime) {
            logRangeError(cameraId, m_uVideoStartTime, time);
            return false;
        }
        m_uVideoDuration = time - m_uVideoStartTime;
        // Unlike the motion path, the duration already includes the key frame at hand, which is
        // not part of the clip being closed.
        if (m_uVideoDuration / 1000 > m_continuousSeconds || m_uPacketsSize > kContinuousClipBytes) {
            m_uEndTime = m_uStartTime + static_cast<uint64_t>(m_uVideoDuration / 1000) * 1000;
            log("packets_size : %lu header.length:%d", static_cast<unsigned long>(m_uPacketsSize),
                m_videoHeader.length);
            saveCacheToLocalStorageB2();
            m_uVideoStartTime = time;
            // Must follow the save, which reads the buffer and the index. It also sets the
            // duration to 0, so the key frame is entered at second 0 of the new clip.
            restartClip();
        }
        if (!recordKeyFrame(m_uVideoDuration / 1000, m_uPacketsSize, size)) {
            log("not offset keyframe, get rid of it\n");
            return false;
        }
    } else if (m_uPacketsSize == 0) {
        return true;
    }
    if (static_cast<uint64_t>(m_uPacketsSize) + size <= kClipBufferBytes) {
        appendPacket(packet);
        return true;
    }
    // The buffer is full in the middle of a group: the clip goes out without this packet, and the
    // packets after it are skipped until a key frame comes. With the start set to 40000, a key
    // frame at 41500 is entered at second 1.
    m_uEndTime = m_uStartTime + static_cast<uint64_t>(m_uVideoDuration / 1000) * 1000;
    saveCacheToLocalStorageB2();
    m_uVideoStartTime = time;
    restartClip();
    return true;
}

// Moves the finished group into the pre-roll, letting the oldest one go when the count or the size
// limit is reached. At most one group leaves per call.
void LocalStorageB2Cache::pushBuiltGroup(const CacheData2& data) {
    std::lock_guard<std::mutex> lock(m_lockCacheData);
    log("pushCacheData -- m_listCacheData.size():%lu", static_cast<unsigned long>(m_listCacheData.size()));
    // Receives the buffer of the group that leaves, so a full pre-roll goes on without allocating
    // a new buffer for each key frame.
    std::unique_ptr<uint8_t[]> spare;
    if (m_listCacheData.size() >= kPreRollGroups || m_uCacheDataSize + data.uSize > VIDEO_MOTION_MAX_SIZE) {
        if (!m_listCacheData.empty()) {
            m_uCacheDataSize -= m_listCacheData.front().data.uSize;
            spare = std::move(m_listCacheData.front().bytes);
            m_listCacheData.pop_front();
        } else {
            m_uCacheDataSize = 0;
        }
    }
    // A group too large for the pre-roll is not kept. The buffer stays with the builder, and the
    // caller's reset of the size discards the bytes.
    if (data.uSize > VIDEO_MOTION_MAX_SIZE) {
        log("data.strData.size() > VIDEO_MOTION_MAX_SIZE:%lu", static_cast<unsigned long>(data.uSize));
        return;
    }
    log("data.strData.size() :%lu", static_cast<unsigned long>(data.uSize));
    // The group keeps the pieces it shares, or the clip buffer it was built in (a copy of up
    // to 1 MB per key frame otherwise); building goes on in the buffer of the group that
    // left, or a new one. Only the used part of a buffer is ever read.
    PreRollGroup group;
    group.data = data;
    if (!m_curPieces.empty()) {
        group.pieces = std::move(m_curPieces);
        // A moved-from vector is sure to be valid but not to be empty, and other methods test
        // empty() to learn where the group lies.
        m_curPieces.clear();
    } else {
        group.bytes = std::move(m_packets);
        group.data.pData = group.bytes.get();
        m_packets = spare ? std::move(spare) : std::unique_ptr<uint8_t[]>(new uint8_t[kClipBufferBytes]);
    }
    m_uCacheDataSize += data.uSize;
    m_listCacheData.push_back(std::move(group));
}

// The caller holds m_lockCacheData. List and byte count are cleared together, because the limits
// rely on the count being the sum of the groups.
void LocalStorageB2Cache::clearCacheDataLocked() {
    log("LocalStorageB2Cache::clearCacheData -- m_listCacheData.size():%lu",
        static_cast<unsigned long>(m_listCacheData.size()));
    m_listCacheData.clear();
    m_uCacheDataSize = 0;
}

void LocalStorageB2Cache::clearCacheData() {
    std::lock_guard<std::mutex> lock(m_lockCacheData);
    clearCacheDataLocked();
}

// ---- Hand-over ----

std::string LocalStorageB2Cache::getEncodeHeader() {
    // Takes the header with its index as it stands, so it has to run before restartClip clears the
    // index.
    return encodeStoredHeader(m_videoHeader, m_strExtraData, AccountData::getInstance()->getServerKey());
}

// Gives the finished clip to the upload side and returns true only if it went into the slot. A
// spooled or dropped clip returns false, and slotBusy tells whether the slot was the reason. The
// clip buffer is left as it is; emptying it is up to the callers.
bool LocalStorageB2Cache::handOver(bool motion, bool& slotBusy) {
    slotBusy = false;
    const char* name = motion ? "saveCacheToB2ByMotion" : "saveCacheToLocalStorageB2";
    // Without the link the clip can be neither sent nor announced: it waits in the spool.
    const bool linkUp = cloudReady();
    if (!linkUp) log("%s cloud link down", name);
    AccountData* account = AccountData::getInstance();
    const strTag_Storage_Space plan = account->getStorageSpaceDataByCameraId(m_uCameraId);
    // Without a plan or a schedule the clip is dropped, with slotBusy still false, so the bitrate
    // is not lowered for it.
    if (plan.iBillingId == -1 || !account->checkIsHaveSchedule(m_uCameraId)) {
        if (motion) {
            CCLOG("error saveCacheToB2ByMotion spaceData.iBillingId:%d", plan.iBillingId);
        } else {
            log("error saveCacheToLocalStorageB2 spaceData.iBillingId:%d", plan.iBillingId);
            AccountData::cloudLink()->sendFrame(FRAME_CMD_NET_ERROR, FRAME_CMD_REQ,
                                                "error saveCacheToLocalStorageB2 cameraId:" +
                                                    std::to_string(m_uCameraId) +
                                                    "spaceData.iBillingId:" + std::to_string(plan.iBillingId),
                                                kPlainFrame, kToServer, true);
        }
        return false;
    }
    log("%s HaveSchedule", name);
    // Only this method fills the slot, and its callers hold m_lockBuilding. A slot seen free here
    // therefore stays free until the status is set to 1 below.
    slotBusy = getUploadStatus() != 0;
    log(slotBusy ? "%s getUploadStatus != 0" : "%s getUploadStatus == 0", name);
    const bool toSpool = slotBusy || !linkUp;
    if (toSpool && !m_spool) return false;
    const std::string header = getEncodeHeader();
    if (header.size() != kHeaderBlockBytes) {
        // Without the account's key the clip could not be read back: drop it.
        log("%s no stored header", name);
        return false;
    }
    ClipSpool::Clip clip;
    clip.cameraId = m_uCameraId;
    // A number is drawn for clips going to the slot too, because slotClip passes it on if the clip
    // ends up in the spool later.
    clip.ordinal = m_spool ? m_spool->nextOrdinal() : 0;
    clip.startTime = m_uStartTime;
    clip.endTime = m_uEndTime;
    // Two clips handed over within one second would share a name: the later takes the next second.
    const uint64_t handedOverAt = std::max(nowMs(), m_uLastHandOverTime + 1000);
    // Two clips handed over at 50000 are named 50000 and 51000. Storing the shifted value keeps a
    // third one in the same second apart as well.
    m_uLastHandOverTime = handedOverAt;
    clip.eventTime = m_uMotionStartTime;
    // Cleared once used, so one motion start marks one clip. The continuation of a motion clip
    // gets its own start time as event time instead.
    m_uMotionStartTime = 0;
    if (motion && curMotionStatus == 2) clip.eventTime = m_uStartTime;
    // A 168-hour plan holds for both kinds of clip. A 12-hour plan gives a motion clip 24 hours
    // and a continuous one 4; a 1000-hour plan is kept for a motion clip, while a continuous one
    // gets 4 hours.
    const uint64_t hours = plan.iPlanPeriod > 0 ? static_cast<uint64_t>(plan.iPlanPeriod) : 0;
    if (motion)
        clip.expiredTime = m_uStartTime + (hours >= 24 ? hours * kHourMs : 24 * kHourMs);
    else
        clip.expiredTime = m_uStartTime + (hours >= 24 && hours <= 720 ? hours * kHourMs : 4 * kHourMs);
    clip.fileName = plan.strPrefix + std::to_string(m_uCameraId) + "_" + std::to_string(handedOverAt) + ".fm";
    if (toSpool) {
        // The upload thread is busy with another clip, or the link is down: this one waits in
        // the spool (the copy is queued in memory; the spool's thread writes it).
        clip.bytes.reserve(kHeaderBlockBytes + m_uPacketsSize);
        clip.bytes.append(header);
        clip.bytes.append(reinterpret_cast<const char*>(m_packets.get()), m_uPacketsSize);
        log("%s cameraId:%d strFileName:%s spooled", name, m_uCameraId, clip.fileName.c_str());
        m_spool->put(std::move(clip));
        return false;
    }
    // The stored clip is the header block followed directly by the packets, so offsets in the
    // index count from the end of that block.
    std::memcpy(m_uploadBuffer.get(), header.data(), kHeaderBlockBytes);
    std::memcpy(m_uploadBuffer.get() + kHeaderBlockBytes, m_packets.get(), m_uPacketsSize);
    m_uUploadSize = m_uPacketsSize + kHeaderBlockBytes;
    m_uUploadStartTime = clip.startTime;
    m_uUploadEndTime = clip.endTime;
    m_uUploadTime = handedOverAt;
    m_uUploadEventTime = clip.eventTime;
    m_uExpiredTime = clip.expiredTime;
    m_uUploadOrdinal = clip.ordinal;
    m_strFileName = clip.fileName;
    // Set last: from this moment the upload thread may take the slot, so its bytes and fields have
    // to be complete.
    setUploadStatus(1);
    if (motion)
        log("Upload saveCacheToB2ByMotion cameraId:%d strFileName:%s", m_uCameraId, m_strFileName.c_str());
    else
        log("Upload saveCacheToLocalStorageB2 cameraId:%d strFileName:%s iSaveTime:%d uUploadFailedCount:%d",
            m_uCameraId, m_strFileName.c_str(), plan.iPlanPeriod, uUploadFailedCount);
    return true;
}

// The motion status moves on whether the clip was sent, spooled or dropped, so one lost clip does
// not hold up the sequence. Unlike the continuous variant, this one empties the clip itself.
bool LocalStorageB2Cache::saveCacheToB2ByMotion() {
    bool busy = false;
    handOver(true, busy);
    if (curMotionStatus == 1)
        curMotionStatus = 2;
    else if (curMotionStatus == 2)
        curMotionStatus = 3;
    restartClip();
    return true;
}

bool LocalStorageB2Cache::saveCacheToLocalStorageB2() {
    bool busy = false;
    const bool handedOver = handOver(false, busy);
    // A clip that was dropped, or spooled only because the link is down, says nothing about upload
    // speed and leaves the bitrate alone.
    if (busy || handedOver) bitrateAfterHandOver(busy, handedOver);
    // With the status at 3, noteMotion ignores further reports of 1 until a 0 has come, so a
    // lasting motion marks one continuous clip and not each of them.
    curMotionStatus = 3;
    m_uMotionStartTime = 0;
    return true;
}

// Uses the slot as a gauge of upload speed: if it is still taken when the next clip is ready,
// uploading is too slow and the bitrate goes down quickly; it comes back slowly.
void LocalStorageB2Cache::bitrateAfterHandOver(bool slotBusy, bool /*handedOver*/) {
    // The bitrate belongs to the camera named by getCameraInfo; caches for other camera ids leave
    // it alone.
    if (m_uCameraId != AccountData::getInstance()->getCameraInfo().iCameraId) return;
    if (slotBusy) {
        uUploadFailedCount++;
        // Steps of 10 down to a floor of 20: 100 becomes 90, 30 becomes 20, and 20 stays.
        uCurBitrateRatio = uCurBitrateRatio < 30 ? 20 : static_cast<uint8_t>(uCurBitrateRatio - 10);
        log("Upload Failed 1 uUploadFailedCount : %u  uCurBitrateRatio : %u", uUploadFailedCount, uCurBitrateRatio);
        CameraController::getInstance()->updateBitrateRatio(static_cast<float>(uCurBitrateRatio / 100.0));
        log("Upload Failed uUploadFailedCount : %u  uCurBitrateRatio : %u", uUploadFailedCount, uCurBitrateRatio);
        return;
    }
    // After a failure the first good hand-over only clears the failure count. From then on, 21
    // good ones in a row raise the ratio by 5, so going from 90 to 95 takes 22.
    if (uUploadFailedCount == 0 && uCurBitrateRatio < 100) {
        uUploadSuccessCount++;
        if (uUploadSuccessCount > 20) {
            uCurBitrateRatio = uCurBitrateRatio > 95 ? 100 : static_cast<uint8_t>(uCurBitrateRatio + 5);
            uUploadSuccessCount = 0;
            log("Upload Success 1 uUploadFailedCount : %u  uCurBitrateRatio : %u", uUploadFailedCount,
                uCurBitrateRatio);
            CameraController::getInstance()->updateBitrateRatio(static_cast<float>(uCurBitrateRatio / 100.0));
        }
        log("Upload Success uUploadFailedCount : %u  uCurBitrateRatio : %u", uUploadFailedCount, uCurBitrateRatio);
    } else {
        uUploadSuccessCount = 0;
    }
    uUploadFailedCount = 0;
}

// Resets the stored ratio only; CameraController is not told here.
void LocalStorageB2Cache::resetCurBitrateRatio() { uCurBitrateRatio = 100; }

// ---- Upload thread ----

void UpLoadFileThread2(LocalStorageB2Cache* cache) {
    if (!cache) return;
    cache->uploadLoop();
}

// The wait of 100 ms is also a clock: the upload methods add 0.1 to m_fRequestTime per pass, so
// changing it would shift their limit of about 15 seconds.
void LocalStorageB2Cache::uploadLoop() {
    while (IsRuning()) {
        runOnePass();
        // Every round ends with 100 ms; a stop ends the wait at once.
        std::unique_lock<std::mutex> lock(m_lockRun);
        m_runChanged.wait_for(lock, std::chrono::milliseconds(100), [this] { return !m_bRun; });
    }
}

void LocalStorageB2Cache::runOnePass() {
    // Runs before the pause check, so notices still waiting go out while uploads are paused.
    if (m_notices) m_notices->pass(AccountData::cloudLink(), cloudReady());
    if (IsPause()) return;
    const RecordingType type = AccountData::getInstance()->getRecordingType();
    if (type == RecordingType::b2)
        upLoadFile();
    else if (type == RecordingType::s3_local)
        upLoadS3File();
}

// Test and change happen under one lock, so of several parties only one gets the clip. From then
// on handOver sees the slot as busy and reset leaves it alone; whoever took it has to set the
// status back to 0.
bool LocalStorageB2Cache::takeSlot() {
    std::lock_guard<std::mutex> lock(m_lockUploadStatus);
    if (m_uploadStatus != 1) return false;
    m_uploadStatus = 2;
    return true;
}

// Tells the service where a stored clip lies. fileName is passed apart from meta because an S3 key
// contains the user folder that the clip's own name lacks. A false result makes afterAttempt keep
// the clip.
bool LocalStorageB2Cache::sendClipNotice(bool b2, const std::string& fileName, const ClipSpool::Clip& meta) {
    AccountData* account = AccountData::getInstance();
    MYJson::Value notice(MYJson::objectValue);
    notice["cameraId"] = m_uCameraId;
    notice["fileName"] = fileName;
    notice["startTime"] = static_cast<MYJson::UInt64>(meta.startTime);
    notice["endTime"] = static_cast<MYJson::UInt64>(meta.endTime);
    notice["expired_time"] = static_cast<MYJson::UInt64>(meta.expiredTime);
    notice["storageType"] = b2 ? "B2" : "S3Local";
    notice["protocol"] = b2 ? "https" : "http";
    if (b2) {
        // A host in the settings takes the place of the built-in download host.
        std::string host = UserDefault::getInstance()->getStringForKey("b2DownloadHost");
        notice["bucket"] = host.empty() ? std::string(VELQON_B2_DOWNLOAD_HOST) : host;
    } else {
        notice["bucket"] = account->getS3Bucket();
    }
    notice["event_time"] = static_cast<MYJson::UInt64>(meta.eventTime);
    m_uUploadEventTime = 0;
    // Kept until the link has proof the service read it (the service answers no notice).
    if (m_notices) return m_notices->send(AccountData::cloudLink(), jsonToString(notice));
    return AccountData::cloudLink()->sendFrame(FRAME_CMD_STORAGE_CLIP_NOTICE, FRAME_CMD_REQ, jsonToString(notice),
                                               kAesFrame, kToServer, true);
}

// Reads the slot without locking. The caller either holds m_lockUploadStatus or has taken the slot
// through takeSlot. Without bytes it gives only the details, which spares copying a whole clip for
// a notice.
ClipSpool::Clip LocalStorageB2Cache::slotClip(bool withBytes) {
    ClipSpool::Clip clip;
    clip.ordinal = m_uUploadOrdinal;
    clip.cameraId = m_uCameraId;
    clip.fileName = m_strFileName;
    clip.startTime = m_uUploadStartTime;
    clip.endTime = m_uUploadEndTime;
    clip.expiredTime = m_uExpiredTime;
    clip.eventTime = m_uUploadEventTime;
    if (withBytes) clip.bytes.assign(reinterpret_cast<const char*>(m_uploadBuffer.get()), m_uUploadSize);
    return clip;
}

// Fills clip with the oldest spooled clip of this camera once the waiting time after a failure has
// passed.
bool LocalStorageB2Cache::resendDue(ClipSpool::Clip& clip) {
    if (!m_spool || std::chrono::steady_clock::now() < m_resendAt || !m_spool->has(m_uCameraId)) return false;
    return m_spool->oldest(m_uCameraId, clip);
}

// Decides by the text of the result. A status such as 401 has three characters and a failed
// transfer may give none, so fewer than four means not stored; a longer text is the id or key of
// the stored clip. spooled tells whether the clip came from the spool or from the slot.
void LocalStorageB2Cache::afterAttempt(bool b2, const std::string& result, const std::string& noticeName,
                                       const ClipSpool::Clip& clip, bool spooled) {
    if (result == "401" || result == "404" || result.size() < 4) {
        if (b2) {
            std::lock_guard<std::mutex> lock(m_lockCredentials);
            // Token and address are dropped together, which makes upLoadFile ask for new ones;
            // clearing the flag lets it ask on the next pass instead of after 15 seconds.
            m_strAuthorizationToken.clear();
            m_strUrl.clear();
            m_bUrlRequested = false;
        }
        sendFailure(b2, result);
        // Not stored: kept (a time-out that did store it is sent again under the same name).
        keepForLater(clip, spooled, "not stored (" + result + ")");
        return;
    }
    if (result.size() > 4 && !sendClipNotice(b2, noticeName, clip) && m_spool) {
        // Stored, but the link refused the notice (gone meanwhile, or its queue full): kept, and
        // sent again under the same name, so the notice goes exactly once.
        keepForLater(clip, spooled, "stored, notice refused");
        return;
    }
    // A spooled clip is deleted only after the upload and the notice have both gone through.
    // Success also ends the waiting time, so the next spooled clip can follow on the next pass.
    if (spooled) m_spool->remove(clip);
    m_resendDelayMs = 0;
    m_resendAt = {};
}

// A clip from the spool is still there, so only one from the slot has to be put in; this must
// happen before the slot is freed.
void LocalStorageB2Cache::keepForLater(const ClipSpool::Clip& clip, bool spooled, const std::string& why) {
    if (!spooled && m_spool) m_spool->put(slotClip(true));
    UserDefault* settings = UserDefault::getInstance();
    const int first = settings->getIntegerForKey("clipRetryFirstMs");
    const int most = settings->getIntegerForKey("clipRetryMaxMs");
    const uint32_t firstMs = first > 0 ? static_cast<uint32_t>(first) : kRetryFirstMs;
    const uint32_t maxMs = most > 0 ? static_cast<uint32_t>(most) : kRetryMaxMs;
    // The wait doubles up to the limit: with 1000 first and 5000 at most it is 1000, 2000, 4000
    // and then 5000 ms.
    m_resendDelayMs = m_resendDelayMs == 0 ? firstMs : std::min(maxMs, m_resendDelayMs * 2);
    // Measured on the steady clock, so a change of the system time neither shortens nor extends
    // the wait.
    m_resendAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_resendDelayMs);
    log("clip %s %s, next attempt in %u ms", clip.fileName.c_str(), why.c_str(), m_resendDelayMs);
}

void LocalStorageB2Cache::sendFailure(bool b2, const std::string& result) {
    const std::string store = b2 ? "B2" : "S3";
    const std::string id = std::to_string(m_uCameraId);
    std::string text;
    if (result == "401")
        text = store + " file Upload上传失败 Token 过期 cameraId:" + id;
    else if (result == "404")
        text = store + (b2 ? " file Upload上传失败 上传Url 错误 cameraId:" : " file Upload上传失败 上传Url 错误cameraId:") + id;
    else
        text = store + " file Upload上传失败 error code :" + result + " cameraId:" + id;
    AccountData::cloudLink()->sendFrame(FRAME_CMD_NET_ERROR, FRAME_CMD_REQ, text, kPlainFrame, kToServer, true);
}

// Builds the host:port:address entry that libcurl takes to skip its own name lookup. For https, a
// host h and an address a give h:443:a. An empty result means no entry, and the upload then runs
// with the normal lookup.
std::string LocalStorageB2Cache::resolveEntryFor(const std::string& url, const std::string& address) {
    log("m_strUrl:%s", url.c_str());
    const size_t p = url.find("://");
    log("pos1:%d", p == std::string::npos ? -1 : static_cast<int>(p));
    if (p == std::string::npos || p <= 3 || p >= url.size()) return {};
    const std::string protocol = url.substr(0, p);
    const std::string rest = url.substr(p + 3);
    log("strPro1:%s", protocol.c_str());
    log("domain:%s", rest.c_str());
    const size_t q = rest.find('/');
    // The host ends at the first slash, so a URL without a path gives no entry.
    if (q == std::string::npos || q == 0 || q >= url.size()) return {};
    const std::string host = rest.substr(0, q);
    std::string entry;
    if (protocol == "http") entry = host + ":80:" + address;
    if (protocol == "https") entry = host + ":443:" + address;
    log("strHostR:%s", entry.c_str());
    return entry;
}

// A result of 000 means that the host name could not be resolved. The address is then looked up
// separately and the upload is tried once more with it.
std::string LocalStorageB2Cache::storeB2(const std::string& token, const std::string& url, const std::string& name,
                                         const char* body, uint64_t length) {
    std::string result = B2fileUpload(token, name, body, length, "", url);
    if (result == "000") {
        const std::string address = Tools_UploadFiles::getDNSIP(url);
        log("strIP:%s", address.c_str());
        const std::string entry = address.empty() ? std::string() : resolveEntryFor(url, address);
        result = B2fileUpload(token, name, body, length, entry, url);
    }
    return result;
}

bool LocalStorageB2Cache::cloudReady() {
    // Connected is not enough: until the relogin is answered the server drops what the hub
    // sends, a clip notice included.
    LinuxNetMgr* link = AccountData::cloudLink();
    return link && link->isConnected() && AccountData::getInstance()->getLoginStep() == LoginSteps::kSignedIn;
}

// Returns true when the pass has to end because the cloud link is not ready. A clip waiting in the
// slot is moved to the spool, so the builder finds the slot free.
bool LocalStorageB2Cache::holdWhileOffline(bool b2) {
    if (cloudReady()) return false;
    if (b2) {
        // The upload address was the old session's: a new one is asked once signed in again.
        std::lock_guard<std::mutex> lock(m_lockCredentials);
        m_strAuthorizationToken.clear();
        m_strUrl.clear();
        m_bUrlRequested = false;
        m_fRequestTime = 0;
    }
    // The spool is tested first: without one the slot is not taken, and the clip waits there for
    // the link.
    if (m_spool && takeSlot()) {
        log("cloud link down: clip %s kept in the spool", m_strFileName.c_str());
        m_spool->put(slotClip(true));
        setUploadStatus(0);
    }
    return true;
}

// One pass of the B2 upload: get an address, then send the clip in the slot, or else one from the
// spool. The result is false on all paths and runOnePass does not use it.
bool LocalStorageB2Cache::upLoadFile() {
    if (holdWhileOffline(true)) return false;
    std::string token;
    std::string url;
    {
        std::lock_guard<std::mutex> lock(m_lockCredentials);
        if (m_strAuthorizationToken.empty() || m_strUrl.empty()) {
            m_fRequestTime += 0.1f;
            // The first request goes out at once. After that, it is repeated only when about 15
            // seconds have passed without an answer.
            if (!m_bUrlRequested || m_fRequestTime > 15.0f) {
                m_bUrlRequested = true;
                m_fRequestTime = 0;
                MYJson::Value request(MYJson::objectValue);
                request["cameraId"] = m_uCameraId;
                // Sent with the credentials lock held: updateUrl takes the same lock, so it
                // compares an answer only after the request number has been stored.
                AccountData::cloudLink()->sendFrame2(FRAME_CMD_B2_UPLOAD_URL, FRAME_CMD_REQ, jsonToString(request),
                                                     &m_iRequestSeq, kAesFrame, kToServer);
            }
            return false;
        }
        // Copied so that the lock is not held during the transfer, which can take minutes and
        // would block updateUrl.
        token = m_strAuthorizationToken;
        url = m_strUrl;
    }
    if (takeSlot()) {
        if (m_spool && m_spool->has(m_uCameraId)) {
            m_spool->put(slotClip(true));  // behind the older ones, so the clips go in order
        } else {
            const char* body = reinterpret_cast<const char*>(m_uploadBuffer.get());
            const std::string result = storeB2(token, url, m_strFileName, body, m_uUploadSize);
            afterAttempt(true, result, m_strFileName, slotClip(false), false);
        }
        // Freed only now, because afterAttempt may still copy the clip from the slot into the
        // spool.
        setUploadStatus(0);
        return false;
    }
    ClipSpool::Clip clip;
    if (!resendDue(clip)) return false;
    const std::string result = storeB2(token, url, clip.fileName, clip.bytes.data(), clip.bytes.size());
    afterAttempt(true, result, clip.fileName, clip, true);
    return false;
}

// Works like storeB2, with one retry after an unresolved host name. It returns an empty text after
// a stop, so callers check IsRuning before they treat that as a failed upload.
std::string LocalStorageB2Cache::storeS3(const std::string& key, const std::string& host, const char* body,
                                         uint64_t length) {
    AccountData* account = AccountData::getInstance();
    std::string result = S3FileUpload(account->getSecretAccessKey(), key, body, length, host, account->getS3Region(),
                                      "", account->getAccessKeyId());
    if (!IsRuning()) {
        log("LocalStorageB2Cache stop S3FileUpload");
        return {};
    }
    if (result == "000") {
        const std::string address = Tools_UploadFiles::getDNSIP("https://" + host);
        const std::string entry = address.empty() ? std::string() : host + ":443:" + address;
        result = S3FileUpload(account->getSecretAccessKey(), key, body, length, host, account->getS3Region(), entry,
                              account->getAccessKeyId());
    }
    return result;
}

// The S3 counterpart of upLoadFile: the same order of slot first and spool second, but with
// account keys instead of an upload address, and with the S3 user's folder put into the key.
bool LocalStorageB2Cache::upLoadS3File() {
    if (holdWhileOffline(false)) return false;
    AccountData* account = AccountData::getInstance();
    if (account->getSecretAccessKey().empty() || account->getAccessKeyId().empty()) {
        std::lock_guard<std::mutex> lock(m_lockCredentials);
        m_fRequestTime += 0.1f;
        // Here the count alone decides, so while keys are missing a request goes out about every
        // 15 seconds, the first one included.
        if (m_fRequestTime > 15.0f) {
            m_fRequestTime = 0;
            AccountData::cloudLink()->sendFrame2(FRAME_CMD_STORAGE_KEYS, FRAME_CMD_REQ, "{}", &m_iRequestSeq,
                                                 kAesFrame, kToServer);
        }
        return false;
    }
    const std::string host = S3Upload::bucketHost(account->getS3Bucket(), account->getS3Region());
    // "<prefix>/<S3 user>/<name>"; empty for a name without exactly one folder.
    const auto keyOf = [account](const std::string& name) {
        const std::vector<std::string> parts = KZBUtils::split(name, "/");
        // For the user u, the name cam/a.fm becomes cam/u/a.fm.
        return parts.size() == 2 ? parts[0] + "/" + account->getS3UserName() + "/" + parts[1] : std::string();
    };
    if (takeSlot()) {
        const std::string key = keyOf(m_strFileName);
        if (key.empty()) {
            // No folder to keep it under: dropped without a report.
        } else if (m_spool && m_spool->has(m_uCameraId)) {
            m_spool->put(slotClip(true));
        } else {
            const char* body = reinterpret_cast<const char*>(m_uploadBuffer.get());
            const std::string result = storeS3(key, host, body, m_uUploadSize);
            if (!IsRuning()) {
                if (m_spool) m_spool->put(slotClip(true));  // stopped under way: kept, not reported
            } else {
                afterAttempt(false, result, key, slotClip(false), false);
            }
        }
        setUploadStatus(0);
        return false;
    }
    ClipSpool::Clip clip;
    if (!resendDue(clip)) return false;
    const std::string key = keyOf(clip.fileName);
    // Without a valid key the clip could not be sent, and as the oldest one it would come up again
    // on each attempt and hold back those behind it.
    if (key.empty()) {
        m_spool->remove(clip);
        return false;
    }
    const std::string result = storeS3(key, host, clip.bytes.data(), clip.bytes.size());
    // After a stop the outcome is not evaluated: the clip remains in the spool for the next run.
    if (IsRuning()) afterAttempt(false, result, key, clip, true);
    return false;
}

// Sends one clip and returns the file id on success, the status number from the answer if the
// service refused it, 000 if the host name was not resolved, and an empty text otherwise.
// afterAttempt relies on these forms.
std::string LocalStorageB2Cache::B2fileUpload(const std::string& authorizationToken, const std::string& fileName,
                                              const char* body, uint64_t length, const std::string& strHostResolve,
                                              std::string uploadUrl) {
    log("LocalStorageB2Cache::B2fileUpload 1");
    std::string response;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (EVP_Digest(body ? body : "", static_cast<size_t>(length), digest, &digestSize, EVP_sha1(), nullptr) != 1)
        return {};
    std::string sha1;
    // Two digits per byte with a leading zero, so 10 becomes 0a; the third char of the buffer is
    // for the terminating null.
    for (unsigned int i = 0; i < digestSize; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        sha1 += two;
    }
    CurlHeaders headers;
    for (const std::string& line : {"Authorization:" + authorizationToken, "X-Bz-File-Name:" + fileName,
                                    std::string("Content-Type: application/octet-stream"),
                                    "X-Bz-Content-Sha1:" + sha1})
        if (!HttpsSetup::appendLine(headers, line)) return {};
    CurlEasy curl = makeCurlEasy();
    log("LocalStorageB2Cache::B2fileUpload 2");
    if (!curl || !IsRuning()) return {};
    CURL* handle = curl.get();
    const CurlHeaders connectTo = HttpsSetup::apply(handle);
    CurlHeaders resolve;
    if (!strHostResolve.empty()) {
        if (!HttpsSetup::appendLine(resolve, strHostResolve)) return {};
        // libcurl keeps only the pointer to such lists, so resolve and headers have to live until
        // the transfer is over.
        curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve.get());
    }
    curl_easy_setopt(handle, CURLOPT_URL, uploadUrl.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    // The body is not copied by libcurl either. For a clip in the slot, status 2 keeps the bytes
    // unchanged during the transfer.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body ? body : "");
    // The size is given explicitly because a clip is binary: without it libcurl would measure the
    // body up to its first zero byte.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    CurlTextUpTo sink{&response, Tools_UploadFiles::kAnswerLimit};
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Tools_UploadFiles::writeUpToCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(m_transferSeconds));
    // A stop must not wait for a transfer of up to 180 s: the progress callback ends it.
    const std::function<bool()> running = [this] { return IsRuning(); };
    // The handle gets the address of running, so that object has to outlive curl_easy_perform.
    HttpsSetup::abortWhen(handle, &running);
    if (!IsRuning()) return {};

    std::string result;
    const CURLcode code = curl_easy_perform(handle);
    // Read right after the transfer, because one broken off by a stop also ends with an error code
    // and is not to be reported as a failure.
    const bool stopped = !IsRuning();
    if (code != CURLE_OK) {
        // Only this error becomes 000 and leads to the retry with a separately found address.
        // Other errors are reported and leave the result empty.
        if (std::string(curl_easy_strerror(code)) == "Couldn't resolve host name") {
            result = "000";
            log("%lu", static_cast<unsigned long>(code));
        } else if (!stopped) {
            AccountData::cloudLink()->sendFrame(FRAME_CMD_NET_ERROR, FRAME_CMD_REQ,
                                                "B2 file Upload上传失败 error code :" + std::to_string(code) +
                                                    "strerror:" + curl_easy_strerror(code) +
                                                    " cameraId:" + std::to_string(m_uCameraId),
                                                kPlainFrame, kToServer, true);
        }
    } else if (!stopped) {
        const MYJson::Value answer = jsonFromString(response);
        // An answer with a status is a refusal: a status of 401 becomes the text 401, which
        // afterAttempt checks for. A stored file is answered with its fileId instead.
        if (JsonRead::hasMember(answer, "status")) {
            const MYJson::Value& status = JsonRead::member(answer, "status");
            // A status that is no whole number says nothing: the empty result.
            if (status.isIntegral()) result = std::to_string(JsonRead::readInt64(status));
        } else {
            result = JsonRead::readString(answer, "fileId");
        }
    }
    curl.reset();
    // Makes the resolver read its configuration again, so the lookup before the retry uses the
    // name servers valid now, for example after a change of network.
    if (result == "000") res_init();
    return result;
}

void LocalStorageB2Cache::updateUrl(uint32_t sequence, const std::string& uploadUrl,
                                    const std::string& authorizationToken) {
    std::lock_guard<std::mutex> lock(m_lockCredentials);
    // Only the answer to this cache's latest request is its own.
    if (static_cast<int>(sequence) != m_iRequestSeq) return;
    m_strUrl = uploadUrl;
    m_strAuthorizationToken = authorizationToken;
    // Cleared so that the next loss of the address leads to a new request at once.
    m_bUrlRequested = false;
}

// Takes a snapshot. Holding m_lockBuilding for the whole call keeps the clip fields consistent
// with each other; the slot's details are filled in only while a clip is ready there.
LocalStorageB2Cache::State LocalStorageB2Cache::state() {
    std::lock_guard<std::mutex> building(m_lockBuilding);
    State s;
    s.cameraId = m_uCameraId;
    s.running = IsRuning();
    s.paused = IsPause();
    s.isRecording = m_bIsRecording;
    s.header = videoHeaderBytes(m_videoHeader);
    s.extradata = m_strExtraData;
    s.motionStatus = curMotionStatus;
    s.motionStartTime = m_uMotionStartTime;
    s.packetsSize = m_uPacketsSize;
    s.videoStartTime = m_uVideoStartTime;
    s.videoDuration = m_uVideoDuration;
    s.startTime = m_uStartTime;
    s.endTime = m_uEndTime;
    s.indexLength = m_videoHeader.length;
    std::memcpy(s.offsets, m_videoHeader.offsets, sizeof(s.offsets));
    std::memcpy(s.offsetSizes, m_videoHeader.offset_sizes, sizeof(s.offsetSizes));
    {
        std::lock_guard<std::mutex> lock(m_lockCacheData);
        s.preRollGroups = m_listCacheData.size();
        s.preRollBytes = m_uCacheDataSize;
    }
    // A ready slot is copied under the status lock, so the upload thread cannot take it meanwhile.
    std::unique_lock<std::mutex> slotLock(m_lockUploadStatus);
    s.uploadStatus = m_uploadStatus;
    if (s.uploadStatus == 1) {
        s.upload.assign(reinterpret_cast<const char*>(m_uploadBuffer.get()), m_uUploadSize);
        s.fileName = m_strFileName;
        s.uploadTime = m_uUploadTime;
        s.uploadStartTime = m_uUploadStartTime;
        s.uploadEndTime = m_uUploadEndTime;
        s.expiredTime = m_uExpiredTime;
        s.uploadEventTime = m_uUploadEventTime;
    }
    // Released before the credentials lock is taken, so this method does not hold the two
    // together.
    slotLock.unlock();
    s.bitrateRatio = uCurBitrateRatio;
    s.failedCount = uUploadFailedCount;
    s.successCount = uUploadSuccessCount;
    std::lock_guard<std::mutex> lock(m_lockCredentials);
    s.uploadUrl = m_strUrl;
    s.authorizationToken = m_strAuthorizationToken;
    s.urlRequested = m_bUrlRequested;
    s.requestSeq = m_iRequestSeq;
    return s;
}

// Packs the arguments for S3Upload and ties the transfer to this cache: running lets a stop end
// it, and failures are reported over the cloud link as for B2. storeS3 retries on 000 just as
// storeB2 does.
std::string LocalStorageB2Cache::S3FileUpload(const std::string& secretKey, const std::string& fileName,
                                              const char* body, uint64_t length, const std::string& host,
                                              std::string region, const std::string& strHostResolve,
                                              std::string accessKeyId) {
    S3Upload::Put put;
    put.secretKey = secretKey;
    put.fileName = fileName;
    put.body = body;
    put.length = length;
    put.host = host;
    put.region = std::move(region);
    put.accessKeyId = std::move(accessKeyId);
    S3Upload::Transfer transfer;
    transfer.resolve = strHostResolve;
    transfer.totalSeconds = m_transferSeconds;
    transfer.running = [this] { return IsRuning(); };
    // Copied so that the failure callback carries the id itself and does not need this object.
    const uint32_t cameraId = m_uCameraId;
    transfer.reportFailure = [cameraId](int code, const std::string& why) {
        AccountData::cloudLink()->sendFrame(FRAME_CMD_NET_ERROR, FRAME_CMD_REQ,
                                            "S3 file Upload上传失败 error code :" + std::to_string(code) +
                                                "strerror:" + why + " cameraId:" + std::to_string(cameraId),
                                            kPlainFrame, kToServer, true);
    };
    return S3Upload::put(put, transfer);
}
