/*
 * Records one camera's network stream into its clip cache. The recording thread runs
 * StartB2Record, which renews the address, lets openRtsp read one connection to its end and waits
 * before the next pass. Demuxed packets become records; video_write_packet hands those that start
 * a group to the cache as key units and puts the others on the chain, whose enciphered runs return
 * through sendVideoPackData. The cache, the motion byte and the address each have their own lock,
 * since other threads may use them during a pass.
 */
#include "core/stream/EncryptVideoB2Client.h"

#include <cstdio>
#include <system_error>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/account/AccountData.h"
#include "core/foundation/Log.h"
#include "core/foundation/SystemClock.h"
#include "core/foundation/ThreadName.h"
#include "core/stream/CameraRecordAddress.h"
#include "core/stream/InputStreams.h"
#include "core/stream/PacketTiming.h"
#include "core/stream/ReconnectBackoff.h"
#include "core/stream/RtspSource.h"

namespace {
constexpr uint32_t kFailuresBeforeDisconnect = 5;
// The run flag is looked at this often between passes.
constexpr uint32_t kWaitStepMs = 100;

long takenBytes(uint32_t hostSize) { return static_cast<long>(kVideoPacketHeadBytes + hostSize); }
}  // namespace

// The chain gets two callbacks: one renews the camera key from the account data, the other takes
// the finished runs. The second captures this, so the object must stay at its address while the
// chain lives.
EncryptVideoB2Client::EncryptVideoB2Client(std::string url, uint32_t clientId, uint32_t cameraId)
    : m_uClientId(clientId),
      m_uCameraId(cameraId),
      m_strUrl(std::move(url)),
      m_chain([](std::string& key) { AccountData::getInstance()->refreshCameraKey(key); },
              [this](const std::string& run) { return sendVideoPackData(run); }) {}

EncryptVideoB2Client::~EncryptVideoB2Client() {
    stop2();
    // A thread that stop left behind still uses the cache and the detector.
    m_thread.join();
    // Taken only after the join, because the recording thread locks the same mutex.
    std::lock_guard<std::mutex> lock(m_cacheLock);
    m_pB2Cache.reset();
    m_pAudioDetector.reset();
}

bool EncryptVideoB2Client::init() {
    m_chain.resetIV();
    m_bStop = false;
    m_bConnected = false;
    m_videoHeader.width = 0;
    m_videoHeader.height = 0;
    std::lock_guard<std::mutex> lock(m_cacheLock);
    // A later init keeps the cache made before. With no factory installed it stays null, and
    // video_write_packet then refuses the first record, which ends the pass.
    if (!m_pB2Cache) {
        m_pB2Cache = ClipCache::make();
        if (m_pB2Cache) m_pB2Cache->init(m_uCameraId);
    }
    return true;
}

int EncryptVideoB2Client::start() {
    setMotionStatus(0);
    if (isRunning()) return 0;
    try {
        m_thread.start([this] { StartB2Record(this); }, cameraThreadName(m_uCameraId, "b2"));
    } catch (const std::system_error& e) {
        // No thread came up, so the run flag must not stay set, or the next start would return 0
        // without trying.
        m_thread.stop();
        // 0 means started, so an error without a code of its own is reported as -1.
        return e.code().value() != 0 ? e.code().value() : -1;
    }
    return 0;
}

// Lowers the run flag without waiting, so the thread may still be inside a pass when this returns.
void EncryptVideoB2Client::stop() {
    if (!isRunning()) return;
    m_thread.stop();
    printf("EncryptVideoB2Client::stop");
    fflush(stdout);
}

void EncryptVideoB2Client::stop2() {
    // The join is skipped as well when the flag is already clear, for instance after stop.
    if (!isRunning()) return;
    m_thread.stop();
    printf("EncryptVideoB2Client::stop2");
    fflush(stdout);
    m_thread.join();
}

void EncryptVideoB2Client::setRunning(bool running) { running ? m_thread.resume() : m_thread.stop(); }

void EncryptVideoB2Client::updateUrl(uint32_t cameraId, const std::string& uploadUrl,
                                     const std::string& authorizationToken) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    if (m_pB2Cache) m_pB2Cache->updateUrl(cameraId, uploadUrl, authorizationToken);
}

uint8_t EncryptVideoB2Client::getMotionStatus() {
    std::lock_guard<std::mutex> lock(m_motionLock);
    return m_ucMotionStatus;
}

void EncryptVideoB2Client::setMotionStatus(uint8_t status) {
    std::lock_guard<std::mutex> lock(m_motionLock);
    m_ucMotionStatus = status;
}

std::string EncryptVideoB2Client::getUrl() {
    // The caller gets a copy made under the lock, so a setUrl during a pass takes effect only with
    // the next one.
    std::lock_guard<std::mutex> lock(m_urlLock);
    return m_strUrl;
}

void EncryptVideoB2Client::setUrl(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_urlLock);
    m_strUrl = url;
}

void EncryptVideoB2Client::setConnectFailed() {
    // Counted from the last resetConnectNum: four failures leave the connected flag alone, the
    // fifth clears it.
    if (++m_iConnectFailedNum >= kFailuresBeforeDisconnect) m_bConnected = false;
}

void EncryptVideoB2Client::resetConnectNum() {
    m_bConnected = true;
    m_iConnectFailedNum = 0;
}

// ---- Address ----

std::optional<std::string> EncryptVideoB2Client::urlFromCameraRecord(const strTag_Camera_Info& record,
                                                                      std::string* why) {
    return cameraRecordStreamAddress(record, why);
}

void EncryptVideoB2Client::refreshUrl() {
    AccountData* account = AccountData::getInstance();
    // Without a storage plan (billing id -1) or a schedule the old address stays, and the pass
    // still runs with it.
    if (account->getStorageSpaceDataByCameraId(m_uCameraId).iBillingId == -1 ||
        !account->checkIsHaveSchedule(m_uCameraId))
        return;
    std::string why;
    const std::optional<std::string> url = urlFromCameraRecord(account->getCameraInfoByID(m_uCameraId), &why);
    if (!url) {
        log("EncryptVideoB2Client camera %u: address kept, bad %s", m_uCameraId, why.c_str());
        return;
    }
    setUrl(*url);
}

// ---- Recording thread ----

int EncryptVideoB2Client::interrupt_B2Client(void* recorder) {
    return !recorder || !static_cast<const EncryptVideoB2Client*>(recorder)->isRunning() ? 1 : 0;
}

void EncryptVideoB2Client::StartB2Record(EncryptVideoB2Client* recorder) {
    if (!recorder) return;
    ReconnectBackoff backoff;
    // Zero lets the first pass begin at once.
    int64_t waitMs = 0;
    while (recorder->isRunning()) {
        if (waitMs <= 0) {
            recorder->refreshUrl();
            recorder->openRtsp();
            // The backoff depends on whether the pass wrote a packet, not on what openRtsp
            // returned.
            waitMs = backoff.afterPass(recorder->lastPassPackets() > 0);
            log("EncryptVideoB2Client camera %u: next pass in %lld ms", recorder->m_uCameraId,
                static_cast<long long>(waitMs));
        }
        SystemClock::current().sleepMicros(kWaitStepMs * 1000);
        // The wait is cut into steps so that a stop is noticed early, and it rounds up: 250 ms
        // goes 150, 50, -50, so the next pass begins after 300 ms.
        waitMs -= kWaitStepMs;
    }
}

int EncryptVideoB2Client::openRtsp() {
    // Cleared before anything can fail, so a pass that never opens counts as one without packets.
    m_uPassPackets = 0;
    const std::string url = getUrl();
    // This form is for the logs and the dump; source.open gets the full address.
    const std::string shownUrl = urlWithoutUserInfo(url);
    // interrupt_B2Client answers 1 for abort, so the comparison turns it into true while the
    // recorder runs.
    RtspSource source([this] { return interrupt_B2Client(this) == 0; });
    RtspSource::Options options;
    options.socketTimeoutUs = m_llSocketTimeoutUs.load();
    options.transports = {""};  // FFmpeg's own order of transports
    // FFmpeg's RTSP client takes its local UDP ports from this range.
    options.extra = {{"min_port", "25000"}, {"max_port", "40000"}};
    int rc = source.open(url, options);
    if (rc != 0) {
        log("EncryptVideoB2Client could not open %s, err:%d", shownUrl.c_str(), rc);
        return 1;
    }
    if ((rc = source.findStreamInfo()) < 0) {
        log("EncryptVideoB2Client avformat_find_stream_info error:%d", rc);
        return 1;
    }
    av_dump_format(source.context(), 0, shownUrl.c_str(), 0);

    const InputStreams streams = InputStreams::of(source.context());
    if (!streams.hasVideo() || !streams.configsFit()) {
        log("EncryptVideoB2Client: no usable video stream in %s", shownUrl.c_str());
        setStop();
        return -1;
    }
    ADTSContext adts;
    if (streams.isAac()) adts = adts_parse_header(streams.audioConfig);
    m_videoHeader = streams.header;
    prepareVideoHeader(m_videoHeader);

    bool hasCache = false;
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        // Only the pointer test needs the lock; the detector is made and opened outside it, so
        // updateUrl is not held up meanwhile.
        hasCache = m_pB2Cache != nullptr;
    }
    // One detector for the recorder's life, made for any audio; kept when it cannot open.
    if (streams.audio && hasCache && !m_pAudioDetector) {
        m_pAudioDetector = StreamAudioDetector::make(m_uCameraId);
        if (m_pAudioDetector && !m_pAudioDetector->open(m_videoHeader, streams.audioConfig))
            log("EncryptVideoB2Client camera %u: the sound detector cannot decode this audio", m_uCameraId);
    }
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        // Video configuration first, then audio: the order ClipCache::start expects.
        if (m_pB2Cache) m_pB2Cache->start(m_videoHeader, streams.videoConfig + streams.audioConfig);
    }

    PacketTiming marking;
    StreamClock clock;
    DemuxPacket holder;
    AVPacket* packet = holder.packet;
    std::string aac;
    uint32_t packets = 0;
    while (packet && isRunning()) {
        rc = source.read(packet);
        // No packet is ready yet, which is not the end of the stream; the loop tests the run flag
        // and reads again.
        if (rc == AVERROR(EAGAIN)) {
            av_packet_unref(packet);
            continue;
        }
        if (rc < 0) {
            log("EncryptVideoB2Client av_read_frame error:%d", rc);
            break;
        }
        t_VideoPacket record;
        const InputStreams::Kind kind = streams.record(*packet, adts, aac, record, clock, StreamClock::monotonicMs());
        if (kind == InputStreams::Kind::Dropped) {
            // One AVPacket serves all the reads, so its reference is dropped before the next one.
            av_packet_unref(packet);
            continue;
        }
        // Must come before the write, which turns the record to wire order.
        if (kind == InputStreams::Kind::Audio && streams.isAac() && m_pAudioDetector) m_pAudioDetector->detect(record);
        if (!isVideoPacketTimeAccepted(record.time)) {
            log("EncryptVideoB2Client camera %u: time %u ends the pass", m_uCameraId, record.time);
            av_packet_unref(packet);
            break;
        }
        // Only key-frame records reach markGroupStart, so other records cannot shift its timing.
        const bool groupStart = record.type == FRAME_TYPE_KEY && marking.markGroupStart(record.time);
        const long written = video_write_packet(&record, nullptr, groupStart);
        av_packet_unref(packet);
        if (written == 0) break;
        // Counted after the refusal check, so a pass whose first record is refused still reports 0
        // to the backoff.
        m_uPassPackets = ++packets;
    }
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        if (m_pB2Cache) m_pB2Cache->stop();
    }
    if (isRunning()) setStop();
    fprintf(stderr, "total packets %i\n", static_cast<int>(packets));
    return -1;
}

// ---- Writers ----

long EncryptVideoB2Client::video_write_packet(t_VideoPacket* packet, void*, bool groupStart) {
    {
        // The lock covers just this test and is released again: append locks the same
        // non-recursive mutex further down and would deadlock.
        std::lock_guard<std::mutex> lock(m_cacheLock);
        if (!isRunning() || !m_pB2Cache) return 0;
    }
    if (!isVideoPacketTimeAccepted(packet->time)) return 0;
    const uint32_t time = packet->time;
    // Kept in host order now, since the record is in wire order by the time the result is worked
    // out.
    const uint32_t size = packet->size;
    if (groupStart) {
        const std::string unit = m_chain.keyFrameUnit(*packet);
        // A camera key that AES refuses gives no unit: nothing to hand over.
        if (!unit.empty()) append(true, time, unit);
    } else {
        m_chain.pushPacket(*packet);
    }
    videoPacketToWire(*packet);
    // Taken, whatever the payload's size: only a refusal may end the pass.
    return takenBytes(size);
}

bool EncryptVideoB2Client::sendVideoPackData(const std::string& cipherRun) {
    if (cipherRun.empty()) return false;
    // A run has no single key-frame time, so it goes out as false and 0.
    append(false, 0, cipherRun);
    return true;
}

void EncryptVideoB2Client::append(bool isKey, uint32_t time, const std::string& cipher) {
    // The cache works on a local copy, so m_motionLock is not held during the call and the two
    // locks are never nested here.
    uint8_t motion = getMotionStatus();
    const uint8_t before = motion;
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        if (!m_pB2Cache) return;
        m_pB2Cache->appendCacheFile(m_uCameraId, isKey, time, cipher, motion);
    }
    if (motion != before) setMotionStatus(motion);
}
