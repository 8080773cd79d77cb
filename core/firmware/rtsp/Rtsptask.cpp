/*
 * Serves one RTSP client on one TCP socket and sends H.264 and AAC as RTP packets interleaved on
 * that same socket. A read goes through handleRead, which fetches the camera's parameter sets
 * while they are missing, then parses, authorises, answers and writes. An answered PLAY starts a
 * second thread that pulls records from CameraServer, cuts them into packets and writes them. Both
 * threads share the socket, the session flags and the counters in mediaInfo; bStop ends the
 * request loop, bClosed the sender's. The end has a fixed order: bClosed, shutdown, join, close,
 * then release of the reader.
 */
#include "core/firmware/rtsp/Rtsptask.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <strings.h>
#include <utility>
#include <vector>

#include "core/foundation/Base64.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelText.h"
#include "core/foundation/PelTimestamp.h"
#include "core/foundation/SystemClock.h"
#include "core/account/AccountData.h"
#include "core/account/CameraInfo.h"
#include "core/stream/AdtsContext.h"
#include "core/stream/CameraClient.h"
#include "core/stream/CameraServer.h"

namespace {

// Mixed into this server's nonces, so that it knows its own.
const char* const kServerEtag = "vqRs";
constexpr int32_t kNonceLifetimeSeconds = 600;
const char* const kDateFormat = "%a, %d %b %Y %T GMT";
// Limits the trace of a read that has no blank line; the other traces print all the text left
// after the request line.
constexpr size_t kTraceBytes = 50;

// Guards both globals below. They are copied out under it and used without it, so a long-running
// sender does not hold up setSettings or setSender.
std::mutex g_settingsMutex;
Rtsptask::Settings g_settings;
Rtsptask::Sender g_sender;

// Adapts the void* thread function to the Sender signature; it runs when g_sender is empty.
void defaultSender(Rtsptask& task) { Rtsptask::ProcessProcSendRtspData(&task); }

constexpr size_t kFrameHeadBytes = 16;  // "$", channel, length, then the 12-byte RTP header
constexpr size_t kAuHeaderBytes = 4;
constexpr size_t kMaxAudioFrame = 0x1FFF;  // the AU header's 13-bit size

// One packet into `packet` (cleared, its capacity kept): the "$" framing and RTP header, then
// up to two payload parts (a FU-A's two bytes or the AU header, then the fragment or frame).
void buildPacket(std::string& packet, uint8_t channel, uint8_t payloadType, bool marker, uint16_t seq,
                 uint32_t timestamp, const std::string& ssrc, const char* first, size_t firstBytes,
                 const char* second = nullptr, size_t secondBytes = 0) {
    // Counts the RTP header and the payload but not the four framing bytes in front. A full FU-A
    // fragment gives 12 + 2 + 1300 = 1314, sent as 05 22; the longest audio frame gives 8207, so
    // 16 bits are enough.
    const size_t rtpLength = 12 + firstBytes + secondBytes;
    // Multi-byte fields go out high byte first. 0x80 is RTP version 2 with no padding, extension
    // or contributing sources, and the marker is the top bit of the payload type's byte: type 96
    // with the marker becomes 0xE0.
    uint8_t head[kFrameHeadBytes] = {'$',
                                     channel,
                                     static_cast<uint8_t>(rtpLength >> 8),
                                     static_cast<uint8_t>(rtpLength),
                                     0x80,
                                     static_cast<uint8_t>((payloadType & 0x7F) | (marker ? 0x80 : 0)),
                                     static_cast<uint8_t>(seq >> 8),
                                     static_cast<uint8_t>(seq),
                                     static_cast<uint8_t>(timestamp >> 24),
                                     static_cast<uint8_t>(timestamp >> 16),
                                     static_cast<uint8_t>(timestamp >> 8),
                                     static_cast<uint8_t>(timestamp)};
    // The minimum keeps an SSRC of another length inside the header: extra bytes are cut off, and
    // missing ones stay zero because the array's last four bytes have no initialiser.
    std::memcpy(head + 12, ssrc.data(), std::min<size_t>(ssrc.size(), 4));
    packet.clear();
    packet.append(reinterpret_cast<const char*>(head), kFrameHeadBytes);
    packet.append(first, firstBytes);
    if (secondBytes > 0) packet.append(second, secondBytes);
}

// The text with every Authorization header's value left out, for the traces.
std::string withoutAuthorization(const std::string& text) {
    static const char kName[] = "authorization:";
    std::string out;
    size_t pos = 0;
    // The <= lets a text that ends in a line break yield one last, empty line, so the break is
    // kept. "Authorization: Basic x", CRLF, "CSeq: 2" comes out as "Authorization:", CRLF, "CSeq:
    // 2". The name matches in any letter case and is copied as the client wrote it.
    while (pos <= text.size()) {
        size_t end = text.find("\r\n", pos);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        const size_t nameLength = sizeof kName - 1;
        if (end - pos >= nameLength && strncasecmp(text.c_str() + pos, kName, nameLength) == 0)
            out.append(text, pos, nameLength);
        else
            out.append(text, pos, end - pos);
        if (last) break;
        out += "\r\n";
        pos = end + 2;
    }
    return out;
}

void trace(const char* tag, const std::string& text) {
    std::printf("%s%s\n", tag, KZBUtils::aToHexString(text).c_str());
}

}  // namespace

void Rtsptask::setSettings(const Settings& settings) {
    std::lock_guard<std::mutex> guard(g_settingsMutex);
    g_settings = settings;
}

Rtsptask::Settings Rtsptask::settings() {
    std::lock_guard<std::mutex> guard(g_settingsMutex);
    return g_settings;
}

void Rtsptask::setSender(Sender sender) {
    std::lock_guard<std::mutex> guard(g_settingsMutex);
    g_sender = std::move(sender);
}

Rtsptask::Rtsptask(int conn, SSL_CTX* sslCtx)
    : conn(conn), sslCtx(sslCtx), m_settings(settings()) {
    // Room for the largest packet, 16 + 4 + 8191 = 8211 bytes, so buildPacket does not have to
    // grow the buffer later. A video packet needs at most 16 + 2 + 1300 = 1318.
    m_packet.reserve(kFrameHeadBytes + kAuHeaderBytes + kMaxAudioFrame);
    digest.setEtag(kServerEtag);
    digest.setNonceLifetime(kNonceLifetimeSeconds);
    session.sessionId = PelText::genNumberPassword(19);
    // The SSRCs are held as hex text because the SETUP answer prints them that way; the
    // packetisers turn them back into bytes for the RTP header.
    session.videoSsrc = KZBUtils::aToHexString(PelText::genCharacterAndNumberPassword(4));
    session.audioSsrc = KZBUtils::aToHexString(PelText::genCharacterAndNumberPassword(4));
}

Rtsptask::~Rtsptask() = default;

void Rtsptask::doit() {
    timeval timeout{};
    timeout.tv_sec = m_settings.receiveTimeoutSeconds;
    setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A client that stops reading holds a write (and the write lock) at most this long.
    timeval sendTimeout{};
    sendTimeout.tv_sec = m_settings.sendTimeoutSeconds;
    setsockopt(conn, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    std::vector<char> buffer(kReceiveBytes, 0);
    for (;;) {
        const ssize_t got = ::read(conn, buffer.data(), kReceiveBytes - 1);
        // bStop is tested before the result is looked at, so a mere time-out is enough to notice
        // it. A sender that fails sets bStop but does not wake this read, so with the default
        // settings the loop may take up to 30 seconds to end.
        if (bStop.load() || got == 0) break;
        if (got < 0) {
            // A signal interrupted the wait; nothing was lost, so the read is repeated.
            if (errno == EINTR) continue;
            // The receive time-out ends only a connection that has not played.
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && session.bPlaying.load()) continue;
            break;
        }
        if (!handleRead(std::string(buffer.data(), static_cast<size_t>(got)))) break;
    }
    endConnection();
}

bool Rtsptask::handleRead(const std::string& text) {
    // Comes before parsing, so even a read that is later dropped triggers the attach. Once the SPS
    // is known this is skipped for the rest of the connection.
    if (mediaInfo.video_sps.empty() && !attach()) return false;
    RequestMessage_t request;
    // A read that does not parse gets no answer, but the connection stays open for the next one.
    if (parseRequest(text, request) != Parse::Whole) return true;

    ResponseMessage_t response;
    response.heads["Server"] = kServerName;
    handlerConnectionAuthorization(request, response);

    const std::string resData = getResponesMessage(response);
    std::printf("%s\nRTSP send:\n%s", std::string(44, '#').c_str(), resData.c_str());
    if (!writeMessage(resData)) {
        std::printf("RTSP write ierror != resData.size()\n");
        return false;
    }
    // TEARDOWN has set this header and bStop by now. Testing it after the write lets the client
    // still receive its 200 before the connection ends.
    if (getFieldOfHead(response.heads, "Connection") == "Close") {
        std::printf("RTSP write getFieldOfHead Close\n");
        return false;
    }
    // Runs after the answer is written, so the PLAY response precedes the first RTP packet. A
    // thread stays joinable until it is joined, even when it has finished, so a second PLAY is
    // answered without starting another sender.
    if (session.bPlaying.load() && !sendThread.joinable()) {
        Sender sender;
        {
            std::lock_guard<std::mutex> guard(g_settingsMutex);
            sender = g_sender ? g_sender : Sender(defaultSender);
        }
        // The thread uses this object, which is sound because endConnection joins it before doit
        // returns and the owner may delete. m_senderDone changes under the mutex, so the timed
        // wait in endConnection cannot miss the notification.
        sendThread = std::thread([this, sender] {
            sender(*this);
            bStop.store(true);
            std::lock_guard<std::mutex> guard(m_senderMutex);
            m_senderDone = true;
            m_senderEnded.notify_all();
        });
    }
    return !bStop.load();
}

Rtsptask::Parse Rtsptask::parseRequest(const std::string& text, RequestMessage_t& request) {
    if (text.find("\r\n\r\n") == std::string::npos) {
        trace("[1]", withoutAuthorization(text).substr(0, kTraceBytes));
        return Parse::NoBlankLine;
    }
    // Cannot fail: the blank line found above contains a line break.
    const size_t lineEnd = text.find("\r\n");
    handlerRequestLine(request, text.substr(0, lineEnd));
    const std::string rest = text.substr(lineEnd + 2);
    // handlerRequestLine leaves the record unchanged unless it finds three words, so an empty url
    // marks a bad request line.
    if (request.url.empty()) {
        trace("[3]", withoutAuthorization(rest));
        return Parse::BadRequestLine;
    }
    // Happens when the request line is followed directly by the blank line: "OPTIONS * RTSP/1.0"
    // with two line breaks leaves a single line break in rest, which holds no blank line.
    const size_t blank = rest.find("\r\n\r\n");
    if (blank == std::string::npos) {
        trace("[4]", withoutAuthorization(rest));
        return Parse::NoHeaderLine;
    }
    handlerRequestHead(request, rest.substr(0, blank));
    handlerRequestBody(request, rest.substr(blank + 4));
    return Parse::Whole;
}

bool Rtsptask::attach() {
    CameraServer* server = CameraServer::getInstance(0, 0x200000);
    // A positive id is taken at most once per connection. Either the SPS arrives and handleRead
    // stops calling attach, or false is returned and the connection ends, where endConnection
    // releases the reader.
    readerId = server->startGetData(&readerSlot);
    if (readerId <= 0) return true;  // answered with empty parameters; the next read tries again
    // Blocks the request thread while the camera has no SPS yet: by default 50 polls with 100 ms
    // after each, about 5 seconds. After that the client is disconnected without an answer.
    for (int tries = m_settings.attachTries; mediaInfo.video_sps.empty() && tries > 0; --tries) {
        mediaInfo.video_sps = server->getVideoSPS(readerSlot, readerId);
        mediaInfo.video_pps = server->getVideoPPS(readerSlot, readerId);
        mediaInfo.audio_dsi = CameraServer::getAudioExtra(readerSlot, readerId);
        SystemClock::current().sleepMicros(static_cast<uint32_t>(m_settings.attachIntervalMs) * 1000);
    }
    if (mediaInfo.video_sps.empty()) return false;
    mediaInfo.video_clock_rate = 90000;
    setAudioFormat(mediaInfo, server->getFedAudioConfig());
    return true;
}

void Rtsptask::setAudioFormat(MediaInfo_t& media, const std::string& config) {
    const AacFormat format = aac_format(config);
    // A rate of zero means that the config named no usable format. The fallback bytes 15 88 read
    // as bits 00010 1011 0001 000: object type 2, rate index 11, one channel.
    if (format.sampleRate == 0) {
        media.audio_dsi = std::string("\x15\x88", 2);  // AAC LC, 8000 Hz, mono
        media.audio_clock_rate = 8000;
        media.audio_channels = 1;
        return;
    }
    // These three fields must agree: the SDP announces all of them, and audio_clock_rate also
    // scales the audio RTP timestamps.
    media.audio_dsi = config.substr(0, 2);
    media.audio_clock_rate = format.sampleRate;
    media.audio_channels = format.channels;
}

void Rtsptask::endConnection() {
    // Makes the sender loop stop at its next pass. It is set before the wait below, which would
    // otherwise tend to run to its full length.
    bClosed.store(true);
    if (sendThread.joinable()) {
        std::unique_lock<std::mutex> lock(m_senderMutex);
        // Gives the sender up to lingerMs to finish the frame it is writing. The predicate also
        // covers a sender that ended earlier, and the lock is released at the end of this block,
        // before the join.
        m_senderEnded.wait_for(lock, std::chrono::milliseconds(m_settings.lingerMs), [this] { return m_senderDone; });
    }
    // Shut down first, so that no sender write can reach a descriptor the close frees for reuse.
    ::shutdown(conn, SHUT_RDWR);
    // Has no time limit. The shutdown makes a blocked socket write fail, but a sender installed
    // through setSender must return by itself once isClosed() is true.
    if (sendThread.joinable()) sendThread.join();
    {
        // Close and flag change together under the mutex that stop takes, so a late stop cannot
        // shut down a descriptor number the system has already given to another socket.
        std::lock_guard<std::mutex> guard(m_connMutex);
        ::close(conn);
        m_connClosed = true;
    }
    // Last, because the sender reads through this slot and id until it is joined.
    if (readerId > 0) CameraServer::getInstance(0, 0x200000)->endGetData(readerSlot, readerId);
}

void Rtsptask::stop() {
    // Set before the shutdown, so that doit, woken from its read, already finds it.
    bStop.store(true);
    std::lock_guard<std::mutex> guard(m_connMutex);
    if (!m_connClosed) ::shutdown(conn, SHUT_RDWR);
}

bool Rtsptask::writeMessage(const std::string& bytes) {
    writeLock.Lock();
    // One send under the lock keeps a response and an RTP packet from mixing in the stream.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process. A short send counts as failure because the client could no longer find the next
    // message's start.
    const ssize_t written = ::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    writeLock.UnLock();
    return written == static_cast<ssize_t>(bytes.size());
}

void Rtsptask::handlerRequestLine(RequestMessage_t& request, const std::string& line) {
    const std::vector<std::string> words = KZBUtils::split(line, " ");
    if (words.size() != 3) return;
    request.method = words[0];
    request.url = words[1];
    request.version = words[2];
}

void Rtsptask::handlerRequestHead(RequestMessage_t& request, const std::string& block) {
    for (const std::string& line : KZBUtils::split(block, "\r\n")) {
        const std::vector<std::string> parts = KZBUtils::split(line, ": ");
        if (parts.size() == 2) request.heads[parts[0]] = parts[1];
    }
}

void Rtsptask::handlerRequestBody(RequestMessage_t& request, const std::string& rest) { request.body = rest; }

std::string Rtsptask::getFieldOfHead(HeadMap heads, const std::string& name) {
    const auto it = heads.find(name);
    return it == heads.end() ? std::string() : it->second;
}

std::string Rtsptask::getResponesMessage(const ResponseMessage_t& response) {
    std::string text = response.version + " " + response.code + " " + response.reason + "\r\n";
    for (const auto& [name, value] : response.heads) text += name + ": " + value + "\r\n";
    if (!response.body.empty()) text += "Content-Length: " + KZBUtils::ultoa(response.body.size()) + "\r\n";
    return text + "\r\n" + response.body;
}

void Rtsptask::handlerConnectionAuthorization(const RequestMessage_t& request, ResponseMessage_t& response) {
    const strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
    const std::string& user = camera.strUserName;
    const std::string& password = camera.strPassword;
    const std::string value = getFieldOfHead(request.heads, "Authorization");

    bool digestGiven = false;
    bool matched = false;
    bool fresh = false;
    PelDigest::FieldMap fields;
    // A field the client left out reads as empty text, without adding an entry to the map.
    auto field = [&fields](const char* name) {
        const auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second;
    };
    if (value.compare(0, 6, "Basic ") == 0) {
        const auto given = basicCredentials(value.substr(6));
        // An empty stored password refuses every login, as for Digest.
        matched = given && !password.empty() && given->first == user && given->second == password;
    } else if (value.compare(0, 7, "Digest ") == 0) {
        // Set even when no password is stored, so that a client which tried Digest is challenged
        // with Digest again.
        digestGiven = true;
        fields = PelDigest::parseDigestContent(value);
        if (!password.empty()) {
            matched = digest.checkAuthenticate(user, password, request.method, request.url, request.body,
                                               field("realm"), field("nonce"), field("nc"), field("algorithm"),
                                               field("cnonce"), field("qop"), field("response"));
            fresh = matched && digest.checkNonce(field("nonce"));
        }
    }

    // Basic needs matching credentials; Digest also needs a nonce that checkNonce accepts. A
    // correct digest on a refused nonce therefore falls through to the 401.
    const bool passed = matched && (!digestGiven || fresh);
    if (request.method == "OPTIONS" || passed) {
        // Must run first: the Authentication-Info value below takes the response body that this
        // call fills in.
        handlerConnectionMessage(request, response);
        // Keyed by the stored password: given only to a client that proved it knows it.
        if (digestGiven && passed)
            response.heads["Authentication-Info"] = digest.getMessageForAuthenticationInfo(
                user, password, request.url, response.body, field("realm"), field("nc"), field("algorithm"),
                field("qop"), field("cnonce"));
        return;
    }
    response.version = request.version;
    response.code = "401";
    response.reason = "Unauthorized";
    response.body.clear();
    response.heads["CSeq"] = getFieldOfHead(request.heads, "CSeq");
    // At this point a matched digest can only have failed on its nonce, so the argument is true
    // just for a client that proved the password and needs a new nonce. Basic is offered only if
    // the settings ask for it and the client did not send Digest.
    response.heads["WWW-Authenticate"] = digestGiven || !m_settings.basicChallenge
                                             ? digest.getMessageForWWWAuthenticate(digestGiven && matched)
                                             : std::string("Basic realm=\"Unauthorized\"");
}

void Rtsptask::handlerConnectionMessage(const RequestMessage_t& request, ResponseMessage_t& response) {
    response.heads["CSeq"] = getFieldOfHead(request.heads, "CSeq");
    auto ok = [&response] {
        response.code = "200";
        response.reason = "OK";
    };
    // A branch that does not set a code leaves the record's default, 500 Internal Server Error.
    // That is the answer to an unknown method and to a DESCRIBE whose Accept is not exactly
    // "application/sdp".
    const std::string& method = request.method;
    if (method == "OPTIONS") {
        ok();
        response.heads["Public"] = "DESCRIBE, SETUP, TEARDOWN, PLAY, OPTIONS";
    } else if (method == "DESCRIBE") {
        const std::string accept = getFieldOfHead(request.heads, "Accept");
        if (accept != "application/sdp") return;
        ok();
        response.heads["Date"] = Pel::getGMTTimestmapString(kDateFormat);
        response.heads["Expires"] = Pel::getGMTTimestmapString(kDateFormat);
        response.heads["Content-Type"] = accept;
        response.heads["Content-Base"] = request.url;
        response.heads["x-Accept-Retransmit"] = "our-retransmit";
        response.heads["x-Accept-Dynamic-Rate"] = "1";
        response.body = getSdpInfo(mediaInfo);
    } else if (method == "SETUP") {
        const std::string transport = getFieldOfHead(request.heads, "Transport");
        // Packets are written to the RTSP socket itself, so a transport that does not name TCP
        // cannot be served.
        if (transport.find("RTP/AVP/TCP") == std::string::npos) {
            response.code = "461";
            response.reason = "Unsupported transport";
            return;
        }
        // The two literals must stay in step with the track ids in MediaInfo_t, since clients
        // build the SETUP URL from the control lines of getSdpInfo.
        const bool video = request.url.find("trackID=0") != std::string::npos;
        if (!video && request.url.find("trackID=1") == std::string::npos) {
            response.code = "404";
            response.reason = "Not Found";
            return;
        }
        ok();
        response.heads["Session"] = session.sessionId;
        response.heads["Date"] = Pel::getGMTTimestmapString(kDateFormat);
        response.heads["Expires"] = Pel::getGMTTimestmapString(kDateFormat);
        response.heads["Transport"] = transport + ";ssrc=" + (video ? session.videoSsrc : session.audioSsrc);
        (video ? session.bVideoSetup : session.bAudioSetup).store(true);
    } else if (method == "PLAY") {
        ok();
        response.heads["Session"] = session.sessionId;
        response.heads["RTP-Info"] = getRtpInfo(request.url);
        session.playUrl = request.url;
        // Has two effects: handleRead starts the sender once this answer is written, and doit
        // stops treating a silent client as a reason to disconnect.
        session.bPlaying.store(true);
    } else if (method == "TEARDOWN") {
        ok();
        response.heads["Connection"] = "Close";
        bStop.store(true);
        session.bPlaying.store(false);
        session.bVideoSetup.store(false);
        session.bAudioSetup.store(false);
    }
}

void* Rtsptask::ProcessProcSendRtspData(void* arg) {
    auto& task = *static_cast<Rtsptask*>(arg);
    MediaInfo_t& media = task.mediaInfo;
    // A key frame record starts with the SPS and PPS, and 12 covers three four-byte start codes:
    // theirs and the one before the picture. With a 20-byte SPS and a 4-byte PPS the picture
    // starts at byte 36. The skipped sets reach the client through the SDP instead.
    const size_t keyFrameOffset = media.video_sps.size() + media.video_pps.size() + 12;
    CameraServer* server = CameraServer::getInstance(0, 0x200000);
    // Any record the reader may be given: a key frame carries its parameter sets as well.
    std::vector<uint8_t> buffer(CAMERABUFFERSIZE);
    PacketHeader header{};
    // Each packet goes out as it is built: one locked write, from the one packet buffer.
    struct Written {
        Rtsptask* task;
        bool any = false;
    } written{&task};
    const PacketSink write = [&written](const std::string& packet) {
        written.any = true;
        return written.task->writeMessage(packet);
    };
    while (!task.bClosed.load()) {
        const int got = server->getData(task.readerSlot, task.readerId, &header, buffer.data(), buffer.size());
        if (got < 0) break;
        // No record is waiting. The pause avoids a busy loop and is short enough for bClosed to be
        // noticed soon.
        if (got == 0) {
            SystemClock::current().sleepMicros(100000);
            continue;
        }
        const uint8_t* data = buffer.data();
        const size_t size = header.size;
        written.any = false;
        bool sent = true;
        if (header.type == kCameraAudioFrame) {
            // Raw AAC keeps every byte; an ADTS frame loses its header.
            const size_t skip = adts_header_length(data, size);
            media.audio_rtptime = audioRtpTime(header.time, media.audio_clock_rate);
            // The AU header holds a 13-bit size: a longer frame cannot be described, so it is dropped.
            if (task.session.bAudioSetup.load() && size > skip && size - skip <= kMaxAudioFrame)
                sent = task.packetiseAudio(data + skip, size - skip, media.audio_rtptime, write);
        } else {
            // A frame shorter than its start code (and parameter sets) carries nothing to send.
            const size_t from = header.type == kCameraKeyFrame ? keyFrameOffset : 4;
            if (size <= from) continue;
            media.video_rtptime = videoRtpTime(header.time);
            sent = task.packetiseVideoFrame(data + from, size - from, media.video_rtptime, write);
        }
        // No write was tried, for example for audio whose track is not set up, so the next record
        // is read at once. Records that were written are followed by a 10 ms pause, which caps
        // them at about 100 a second.
        if (!written.any) continue;
        SystemClock::current().sleepMicros(10000);
        if (!sent) {
            std::printf("############ sendData Error break\n");
            break;
        }
    }
    task.bStop.store(true);
    return nullptr;
}

// 40 ms gives 3600. The cast wraps the result as RTP timestamps do: 47721859 ms gives 4294967310,
// which becomes 14.
uint32_t Rtsptask::videoRtpTime(uint32_t ms) { return static_cast<uint32_t>(static_cast<uint64_t>(ms) * 90); }

uint32_t Rtsptask::audioRtpTime(uint32_t ms, uint32_t clockRate) {
    // The product needs 64 bits because a division follows it. At 8000 Hz, 600000 ms gives
    // 4800000000, already beyond 32 bits, and the correct result 4800000.
    return static_cast<uint32_t>(static_cast<uint64_t>(ms) * clockRate / 1000);
}

namespace {

// The next four-byte start code at or after `from`, or `end`. Found by its 01 byte (memchr is
// many times faster than a general substring search over a large slice).
const uint8_t* nextStartCode(const uint8_t* from, const uint8_t* end) {
    // Starting three bytes in keeps the look back at one[-3] inside the slice; a slice of three
    // bytes or fewer yields `end`. In 65 88 00 00 00 01 06 the 01 is found at index 5 and index 2
    // is returned.
    for (const uint8_t* at = from + 3; at < end;) {
        const auto* one = static_cast<const uint8_t*>(std::memchr(at, 1, static_cast<size_t>(end - at)));
        if (!one) break;
        if (one[-1] == 0 && one[-2] == 0 && one[-3] == 0) return one - 3;
        at = one + 1;
    }
    return end;
}

}  // namespace

bool Rtsptask::packetiseVideoFrame(const uint8_t* bytes, size_t size, uint32_t timestamp, const PacketSink& sink) {
    constexpr size_t kStartBytes = 4;
    const uint8_t* from = bytes;
    const uint8_t* const end = bytes + size;
    while (from < end) {
        const uint8_t* next = nextStartCode(from, end);
        // Two start codes in a row enclose an empty unit, which is skipped. All units of the frame
        // share one timestamp, and the first failed write ends the frame.
        if (next > from && !packetiseVideo(from, static_cast<size_t>(next - from), timestamp, sink)) return false;
        if (next == end) break;
        from = next + kStartBytes;
    }
    return true;
}

bool Rtsptask::packetiseVideo(const uint8_t* nalBytes, size_t size, uint32_t timestamp, const PacketSink& sink) {
    if (size == 0) return true;
    const char* nal = reinterpret_cast<const char*>(nalBytes);
    const std::string ssrc = KZBUtils::HexStringtoString(session.videoSsrc);
    const uint8_t type = mediaInfo.video_payload_type;
    const uint8_t channel = mediaInfo.video_channel;
    // A unit of exactly kSingleNalBytes still fits one packet: no one-piece FU-A.
    if (size <= kSingleNalBytes) {
        // video_seq holds the number of the next packet. The cast below wraps it from 65535 to 0.
        const uint16_t seq = mediaInfo.video_seq;
        buildPacket(m_packet, channel, type, true, seq, timestamp, ssrc, nal, size);
        mediaInfo.video_seq = static_cast<uint16_t>(seq + 1);
        return sink(m_packet);
    }
    const uint8_t first = nalBytes[0];
    // Keeps the top three bits of the NAL header and puts type 28, FU-A, in place of the unit's
    // own type, which moves to the FU header. For 0x65 the indicator is 0x7C and the FU headers
    // are 0x85 for the first piece, 0x05 between and 0x45 for the last.
    const char indicator = static_cast<char>((first & 0xE0) | 28);
    const uint8_t nalType = first & 0x1F;
    size_t pos = 1;  // the NAL header travels in the FU indicator and header
    // The first piece is one byte shorter, as the skipped NAL header counts towards it. 3000 bytes
    // are cut into 1299, 1300 and 400. The smallest unit to get here, 1301 bytes, gives 1299 and
    // 1, so start and end never fall on the same piece.
    size_t limit = kSingleNalBytes - 1;
    while (pos < size) {
        const size_t piece = std::min(limit, size - pos);
        const bool start = pos == 1;
        const bool end = pos + piece == size;
        const char fuHeader = static_cast<char>(nalType | (start ? 0x80 : 0) | (end ? 0x40 : 0));
        const uint16_t seq = mediaInfo.video_seq;
        const char fu[2] = {indicator, fuHeader};
        buildPacket(m_packet, channel, type, end, seq, timestamp, ssrc, fu, 2, nal + pos, piece);
        mediaInfo.video_seq = static_cast<uint16_t>(seq + 1);
        if (!sink(m_packet)) return false;
        pos += piece;
        limit = kSingleNalBytes;
    }
    return true;
}

bool Rtsptask::packetiseAudio(const uint8_t* frame, size_t size, uint32_t timestamp, const PacketSink& sink) {
    const uint16_t seq = static_cast<uint16_t>(mediaInfo.audio_seq + 1);
    mediaInfo.audio_seq = seq;
    // AU-headers-length 16 bits, then one AU header: 13-bit size, 3-bit index 0.
    const uint16_t auSize = static_cast<uint16_t>(size << 3);
    const char auHeaders[kAuHeaderBytes] = {0, 0x10, static_cast<char>(auSize >> 8), static_cast<char>(auSize)};
    buildPacket(m_packet, mediaInfo.audio_channel, mediaInfo.audio_payload_type, true, seq, timestamp,
                KZBUtils::HexStringtoString(session.audioSsrc), auHeaders, kAuHeaderBytes,
                reinterpret_cast<const char*>(frame), size);
    return sink(m_packet);
}

std::vector<std::string> Rtsptask::getVideoSendDateList(std::string nal, uint32_t timestamp) {
    std::vector<std::string> packets;
    // Enough for any size: 3000 / 1300 + 1 reserves three, the number of fragments made.
    packets.reserve(nal.size() / kSingleNalBytes + 1);
    packetiseVideo(reinterpret_cast<const uint8_t*>(nal.data()), nal.size(), timestamp,
                   [&packets](const std::string& packet) {
                       // Has to copy, since the reference is to m_packet, which the next packet
                       // overwrites.
                       packets.push_back(packet);
                       return true;
                   });
    return packets;
}

std::vector<std::string> Rtsptask::getAudioSendDateList(std::string frame, uint32_t timestamp) {
    std::vector<std::string> packets;
    packetiseAudio(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), timestamp,
                   [&packets](const std::string& packet) {
                       packets.push_back(packet);
                       return true;
                   });
    return packets;
}

std::string Rtsptask::getSdpInfo(MediaInfo_t media) {
    auto dec = [](uint64_t value) { return KZBUtils::ultoa(value); };
    // Order matters: attributes after an "m=" line belong to that track. The port is 0 because
    // SETUP settles the transport. sizelength=13 and indexlength=3 describe the AU header that
    // packetiseAudio writes, so the two must change together.
    const std::string lines[] = {
        "v=0",
        "o=- 1 1 IN IP4 " + getLocalIP(),
        "s=svkxuvciau",
        "c=IN IP4 0.0.0.0",
        "t=0 0",
        "a=control:*",
        "a=range:npt=0-",
        "m=video 0 RTP/AVP " + dec(media.video_payload_type),
        "a=rtpmap:" + dec(media.video_payload_type) + " " + media.video_codec + "/" + dec(media.video_clock_rate),
        "a=control:trackID=" + media.video_track_id,
        "a=fmtp:" + dec(media.video_payload_type) + " packetization-mode=1; sprop-parameter-sets=" +
            base64Encode(media.video_sps) + "," + base64Encode(media.video_pps) + "; profile-level-id=640028",
        "m=audio 0 RTP/AVP " + dec(media.audio_payload_type),
        "b=AS:16",
        "a=control:trackID=" + media.audio_track_id,
        "a=rtpmap:" + dec(media.audio_payload_type) + " " + media.audio_codec + "/" + dec(media.audio_clock_rate) +
            "/" + dec(media.audio_channels),
        "a=fmtp:" + dec(media.audio_payload_type) +
            " streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3;config=" +
            KZBUtils::aToHexString(media.audio_dsi),
    };
    std::string sdp;
    for (const std::string& line : lines) sdp += line + "\r\n";
    return sdp;
}

std::string Rtsptask::getRtpInfo(std::string url) {
    // Drops one trailing separator so that the track part is not preceded by two: a URL ending in
    // "live/" gives "live/trackID=0".
    if (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.pop_back();
    std::string info;
    auto entry = [&info, &url](const std::string& track, uint64_t seq, uint64_t rtptime) {
        info += "url=" + url + "/trackID=" + track + ";seq=" + KZBUtils::ultoa(seq) + ";rtptime=" +
                KZBUtils::ultoa(rtptime) + ";";
    };
    if (session.bVideoSetup.load()) entry(mediaInfo.video_track_id, mediaInfo.video_seq, mediaInfo.video_rtptime);
    if (session.bAudioSetup.load()) entry(mediaInfo.audio_track_id, mediaInfo.audio_seq, mediaInfo.audio_rtptime);
    return info;
}

std::string Rtsptask::getLocalIP() {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(conn, reinterpret_cast<sockaddr*>(&local), &length) != 0) return "";
    char text[INET_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&local);
        if (!inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) return "";
        return text;
    }
    if (local.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&local);
        // A dual-stack socket reports an IPv4 client's connection as a mapped IPv6 address, whose
        // last four of 16 bytes are the IPv4 address; hence the offset 12 below. A genuine IPv6
        // address gives the empty text.
        if (!IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return "";
        if (!inet_ntop(AF_INET, v6->sin6_addr.s6_addr + 12, text, sizeof text)) return "";
        return text;
    }
    return "";
}

void Rtsptask::ShowCerts(SSL* ssl) {
    // The get1 call returns a reference of its own, which X509_free gives back below. The names
    // obtained from the certificate belong to it and are not freed separately.
    X509* cert = ssl ? SSL_get1_peer_certificate(ssl) : nullptr;
    if (!cert) return;
    // With a null buffer OpenSSL allocates the text, so both strings are released with
    // OPENSSL_free, which accepts null. A failed allocation prints as empty text.
    char* subject = X509_NAME_oneline(X509_get_subject_name(cert), nullptr, 0);
    char* issuer = X509_NAME_oneline(X509_get_issuer_name(cert), nullptr, 0);
    std::printf("Server certificates:\nSubject: %s\nIssuer: %s\n", subject ? subject : "", issuer ? issuer : "");
    OPENSSL_free(subject);
    OPENSSL_free(issuer);
    X509_free(cert);
}
