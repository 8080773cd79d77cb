/*
 * Reads one camera on a thread of its own and passes the media to an HlsStreamSink. The
 * constructor picks the hub's buffer or an RTSP address; run() then opens that source, tries once
 * more if the first try returned 1, and end() reports to the sink. m_bRunning is shared by all of
 * it: the loops and pauses poll it, and stop() clears it before joining. Both read loops deliver
 * the same form, ADTS frames as type 1 and prepared H.264 units as type 0.
 */
#include "core/firmware/hls/HlsOpenStream.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/account/AccountData.h"
#include "core/firmware/hls/HlsVideoUnit.h"
#include "core/stream/AdtsContext.h"
#include "core/stream/CameraClient.h"
#include "core/stream/CameraRecordAddress.h"
#include "core/stream/CameraServer.h"
#include "core/stream/RtspSource.h"

namespace {
std::mutex g_settingsLock;
HlsOpenStream::Settings g_settings;
}  // namespace

void HlsOpenStream::setSettings(const Settings& settings) {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_settings = settings;
}

HlsOpenStream::Settings HlsOpenStream::settings() {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    return g_settings;
}

HlsOpenStream::HlsOpenStream(int32_t cameraId, HlsStreamSink* front) : m_front(front) {
    AccountData* account = AccountData::getInstance();
    // Compared as 64-bit values, so a large hub id does not wrap to a negative number and match a
    // negative cameraId.
    if (cameraId != 0 && static_cast<int64_t>(account->getCameraInfo().iCameraId) != cameraId) {
        m_bHubCamera = false;
        std::string why;
        // A negative id skips the lookup and leaves the address empty. The object can still be
        // started: run() then finds nothing to open and reports the end at once.
        if (cameraId > 0) {
            std::optional<std::string> address =
                cameraRecordStreamAddress(account->getCameraInfoByID(static_cast<uint32_t>(cameraId)), &why);
            if (address) m_strUrl = *address;
        }
        if (m_strUrl.empty()) {
            std::printf("HLS:no stream address[cameraId:%d][%s]\n", cameraId, why.c_str());
            std::fflush(stdout);
            return;
        }
    }
    std::printf("[url:%s]\n", urlWithoutUserInfo(m_strUrl).c_str());
    std::fflush(stdout);
}

// The thread's lambda holds `this`, so the thread must be joined before the members go.
HlsOpenStream::~HlsOpenStream() { stop(); }

bool HlsOpenStream::start() {
    // Set before the thread exists, because run() tests the flag first and would otherwise end
    // without opening anything.
    m_bRunning = true;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // run() never started, so the sink gets no onEnd; the false result is the caller's only
        // notice.
        m_bRunning = false;
        return false;
    }
    return true;
}

// Waits for run() to finish, its onEnd call included, so a caller must not hold a lock that onEnd
// blocks on. Called on the reader thread itself it only clears the flag, since a thread cannot
// join itself.
void HlsOpenStream::stop() {
    m_bRunning = false;
    // A thread that ended by itself is joined here too.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool HlsOpenStream::pause(uint32_t ms) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_bRunning.load()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        // The last step is shortened to the time left, so the pause does not overshoot by a whole
        // step. A stop during a 1000 ms pause is noticed after about 20 ms.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(20)));
    }
    return false;
}

void HlsOpenStream::run() {
    std::printf("Working Start\n");
    std::fflush(stdout);
    uint32_t retryPause = settings().retryPauseMs;
    if (m_bRunning.load()) {
        if (m_bHubCamera) {
            // Only a source that could not be opened is tried again. A result of 0 means reading
            // had begun, and a stream that breaks later is not reopened here.
            if (openCamera() == 1 && pause(retryPause)) openCamera();
        } else if (!m_strUrl.empty()) {
            if (openRtsp() == 1 && pause(retryPause)) openRtsp();
        }
    }
    end();
    std::printf("Working End\n");
    std::fflush(stdout);
}

void HlsOpenStream::end() {
    // Reading and clearing in one step decides who ended the stream: true means nobody had called
    // stop(), false means stop() came first.
    bool byItself = m_bRunning.exchange(false);
    if (m_front) m_front->onEnd(byItself);
}

bool HlsOpenStream::isAdtsFrame(const uint8_t* data, size_t size) {
    // The mask 0xF6 leaves out the MPEG version bit and the checksum bit, so F1 and F9 both pass,
    // while FB (an MP3 frame) gives F2 and fails. The size test comes first because two bytes are
    // read.
    return size >= ADTSContext::kHeaderBytes && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

std::string HlsOpenStream::framedAudio(const uint8_t* data, size_t size, const std::string& config) {
    if (size == 0) return {};
    if (isAdtsFrame(data, size)) return std::string(reinterpret_cast<const char*>(data), size);
    // The length field of an ADTS header counts the header as well, so the sum is checked and not
    // the payload alone.
    if (size + ADTSContext::kHeaderBytes > ADTSContext::kMaxFrameBytes) return {};
    std::string out = adts_header(config, size);
    if (out.empty()) return out;
    out.append(reinterpret_cast<const char*>(data), size);
    return out;
}

int HlsOpenStream::openCamera() {
    CameraServer* camera = CameraServer::getInstance(0, 0x200000);
    int slot = -1;
    int userId = camera->startGetData(&slot);
    // From here on a reader slot is held. The loop leaves by break, not by return, so that
    // endGetData below gives the slot back.
    if (userId < 1) return 1;
    std::string config = CameraServer::getAudioExtra(slot, userId);
    uint32_t idle = settings().idlePollMs;
    // Key-frame records carry the parameter sets in front of the frame: room for the largest record.
    std::vector<uint8_t> buffer(CAMERABUFFERSIZE);
    std::string parameterSets;
    while (m_bRunning.load()) {
        PacketHeader header{};
        int rc = camera->getData(slot, userId, &header, buffer.data(), buffer.size());
        if (rc < 0) break;
        if (rc == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(idle));
            continue;
        }
        // Caps the record's stated size at the buffer, so nothing below reads past its end.
        size_t size = std::min<size_t>(header.size, buffer.size());
        if (header.type == kCameraAudioFrame) {
            std::string frame = framedAudio(buffer.data(), size, config);
            if (!frame.empty()) m_front->onData(1, header.time, frame);
            continue;
        }
        // Fetched at the first key frame that starts with a bare IDR slice (5), then kept. If the
        // fetch yields nothing, the next such frame tries again; until then the store drops these
        // frames, as they lack a leading SPS.
        if (HlsVideoUnit::firstPictureNalType(buffer.data(), size) == 5 && parameterSets.empty()) {
            uint8_t extra[1024];
            int n = camera->getVideoExtraData(slot, userId, extra, sizeof extra);
            if (n > 0) parameterSets.assign(reinterpret_cast<const char*>(extra), static_cast<size_t>(n));
        }
        std::string unit = HlsVideoUnit::prepare(buffer.data(), size, parameterSets);
        if (!unit.empty()) m_front->onData(0, header.time, unit);
    }
    camera->endGetData(slot, userId);
    return 0;
}

int HlsOpenStream::openRtsp() {
    RtspSource::initLibrary();
    RtspSource source([this] { return m_bRunning.load(); });
    RtspSource::Options options;
    options.socketTimeoutUs = settings().socketTimeoutUs;
    options.transports = {"tcp"};
    options.extra = {{"probesize", "38000"}};
    std::string shown = urlWithoutUserInfo(m_strUrl);
    std::printf("[url:%s]\n", shown.c_str());
    std::fflush(stdout);
    if (source.open(m_strUrl, options) != 0) {
        std::fprintf(stderr, "Could not open input url '%s'\n", shown.c_str());
        return 1;
    }
    if (source.findStreamInfo() < 0) {
        std::fprintf(stderr, "Failed to retrieve input stream information\n");
        return 1;
    }
    AVFormatContext* ctx = source.context();
    int videoIndex = -1;
    int audioIndex = -1;
    bool aac = false;
    // Starts from empty values, so a kind of stream that is absent keeps frequency 0. With several
    // streams of one kind, the last one found is read.
    m_mediaInfo = MediaInfo_t{};
    for (unsigned k = 0; k < ctx->nb_streams; ++k) {
        const AVStream* stream = ctx->streams[k];
        const AVCodecParameters* par = stream->codecpar;
        std::string extradata(reinterpret_cast<const char*>(par->extradata), par->extradata ? par->extradata_size : 0);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            videoIndex = static_cast<int>(k);
            m_mediaInfo.iVideoFrequency = stream->time_base.den;
            m_mediaInfo.strVideoExtradata = extradata;
            // The search starts at 4 to pass the leading start code. With a 10-byte SPS the second
            // code is at 14, so the SPS is bytes 4 to 13 and the PPS starts at 18. The literal
            // needs its explicit length because it begins with a zero byte.
            size_t p = extradata.size() > 4 ? extradata.find(std::string("\x00\x00\x00\x01", 4), 4) : std::string::npos;
            if (p != std::string::npos) {
                m_mediaInfo.strVideoSps = extradata.substr(4, p - 4);
                m_mediaInfo.strVideoPps = extradata.substr(p + 4);
            }
            std::printf("video_frequency:%d width:%d height:%d\n", m_mediaInfo.iVideoFrequency, par->width, par->height);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            audioIndex = static_cast<int>(k);
            m_mediaInfo.iAudioFrequency = stream->time_base.den;
            m_mediaInfo.strAudioExtradata = extradata;
            m_mediaInfo.strAudioDsi = extradata;
            // Only AAC with a configuration becomes ADTS frames; other audio (G.711) is dropped.
            aac = par->codec_id == AV_CODEC_ID_AAC && extradata.size() >= 2;
            std::printf("audio_frequency:%d sample_rate:%d aac:%d\n", m_mediaInfo.iAudioFrequency, par->sample_rate, aac);
        }
    }
    std::fflush(stdout);
    // Must precede the first onData: the front sets the store's time bases from it.
    m_front->onMediaInfo(m_mediaInfo);
    DemuxPacket holder;
    if (holder.packet == nullptr) return 0;
    AVPacket* packet = holder.packet;
    std::string pending;
    uint32_t pendingTs = 0;
    // For example, parameter sets at time 9000 and a slice at 12000: the change of time calls
    // this, no picture is found and `pending` stays. The slice is appended, and both leave as one
    // unit with time 12000.
    auto flushVideo = [&] {
        // Parameter sets or SEI alone (their own time stamp) wait for the next picture.
        if (!HlsVideoUnit::holdsPicture(reinterpret_cast<const uint8_t*>(pending.data()), pending.size())) return;
        std::string unit = HlsVideoUnit::prepare(reinterpret_cast<const uint8_t*>(pending.data()), pending.size(),
                                                 m_mediaInfo.strVideoExtradata);
        pending.clear();
        if (!unit.empty()) m_front->onData(0, pendingTs, unit);
    };
    while (m_bRunning.load()) {
        int rc = source.read(packet);
        // No packet this time; going round again also tests the stop flag.
        if (rc == AVERROR(EAGAIN)) continue;
        if (rc < 0) {
            std::printf("av_read_frame error:%d\n", rc);
            std::fflush(stdout);
            break;
        }
        // A packet without a time stamp would become time 0 and cut segments wrongly.
        if (packet->pts != AV_NOPTS_VALUE && packet->data != nullptr && packet->size > 0) {
            // Keeps the low 32 bits. At 90000 ticks a second they wrap after about 13 hours, and
            // the store's unsigned subtraction still gives the right distance across the wrap.
            uint32_t ts = static_cast<uint32_t>(packet->pts);
            if (packet->stream_index == videoIndex) {
                // The depacketiser hands the NAL units of one picture (in-band parameter sets,
                // slices) as packets of one time stamp: they make one access unit.
                if (!pending.empty() && ts != pendingTs) flushVideo();
                pendingTs = ts;  // a held prefix takes the picture's time
                pending.append(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
            } else if (packet->stream_index == audioIndex && aac) {
                std::string frame = adts_header(m_mediaInfo.strAudioDsi, static_cast<uint64_t>(packet->size));
                frame.append(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
                m_front->onData(1, ts, frame);
            }
        }
        av_packet_unref(packet);
    }
    return 0;
}
