#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/firmware/rtsp/PelDigest.h"
#include "core/foundation/LinuxLock.h"

// One TCP connection of the camera firmware's RTSP server: reads the client's requests (one
// read is one request), attaches to the hub camera's buffer (CameraServer) for the stream's
// parameter sets, answers the methods and starts the RTP sender once the client has played.
//
// Threads: doit runs on the thread its owner gives it (the starter's accept loop); the sender
// runs on a thread of its own that doit starts and joins. Every whole-message write to the
// socket is made under writeLock. The owner deletes the object after doit returns.
class Rtsptask {
public:
    // A counter the sender advances while the request loop reads it: atomic, yet copied as a
    // value with the record that holds it.
    template <typename T>
    struct Counter {
        std::atomic<T> value{0};
        Counter() = default;
        Counter(T v) : value(v) {}  // NOLINT: used as a plain number
        Counter(const Counter& other) : value(other.value.load()) {}
        Counter& operator=(const Counter& other) {
            value.store(other.value.load());
            return *this;
        }
        Counter& operator=(T v) {
            value.store(v);
            return *this;
        }
        operator T() const { return value.load(); }  // NOLINT: read as a plain number
    };

    struct MediaInfo_t {
        std::string video_track_id = "0";
        Counter<uint16_t> video_seq;
        Counter<uint32_t> video_rtptime;
        uint8_t video_payload_type = 96;
        uint8_t video_channel = 0;
        uint8_t video_rtcp_channel = 1;
        std::string video_sps;
        std::string video_pps;
        std::string video_codec = "H264";
        uint32_t video_clock_rate = 0;
        std::string audio_track_id = "1";
        Counter<uint16_t> audio_seq;
        Counter<uint32_t> audio_rtptime;
        uint8_t audio_payload_type = 97;
        uint8_t audio_channel = 2;
        uint8_t audio_rtcp_channel = 3;
        std::string audio_dsi;
        std::string audio_codec = "MPEG4-GENERIC";
        uint32_t audio_clock_rate = 0;
        uint32_t audio_channels = 1;
    };

    // The session's flags are read by the sender thread as well: whole atomic values.
    struct SessionInfo_t {
        std::atomic<bool> bPlaying{false};
        std::atomic<bool> bVideoSetup{false};
        std::atomic<bool> bAudioSetup{false};
        std::string playUrl;
        std::string sessionId;
        std::string videoSsrc;
        std::string audioSsrc;
    };

    using HeadMap = std::map<std::string, std::string>;

    struct RequestMessage_t {
        std::string method;
        std::string url;
        std::string version;
        HeadMap heads;
        std::string body;
    };

    struct ResponseMessage_t {
        std::string version = "RTSP/1.0";
        std::string code = "500";
        std::string reason = "Internal Server Error";
        HeadMap heads;
        std::string body;
    };

    // The connection's waits, process-wide; each connection copies them when it is made.
    struct Settings {
        int attachTries = 50;            // polls of the camera buffer for the SPS
        int attachIntervalMs = 100;      // between two polls
        int receiveTimeoutSeconds = 30;  // a connection that has not played ends after this silence
        int lingerMs = 3000;             // at the end, the longest wait for a running sender
        int sendTimeoutSeconds = 5;      // the longest a write may wait for a client that stops reading
        bool basicChallenge = false;     // challenge for Basic instead of Digest (Basic is accepted either way)
    };
    static void setSettings(const Settings& settings);
    static Settings settings();

    // What runs on the sender thread, with the connection; it returns when isClosed() is true
    // or a write fails (then it calls requestStop()). Process-wide; empty restores the default.
    using Sender = std::function<void(Rtsptask&)>;
    static void setSender(Sender sender);

    static constexpr const char* kServerName = "Svkxuvciau Rtsp Over TCP Server (version 1.0.0)";
    static constexpr size_t kReceiveBytes = 6144;

    // Takes over the accepted socket (doit closes it). The TLS context is stored only: the
    // connection is plain TCP.
    Rtsptask(int conn, SSL_CTX* sslCtx);
    // Neither closes the socket nor touches the sender (doit did both).
    ~Rtsptask();
    Rtsptask(const Rtsptask&) = delete;
    Rtsptask& operator=(const Rtsptask&) = delete;

    // Serves the connection until the peer closes, a read fails, TEARDOWN, a receive time-out
    // before PLAY, or no SPS after the attach tries; then shuts the socket down, joins the
    // sender, closes the socket and releases the buffer reader.
    void doit();

    // How one read parses: whole, or dropped with the trace it prints.
    enum class Parse { Whole, NoBlankLine /* [1] */, BadRequestLine /* [3] */, NoHeaderLine /* [4] */ };
    // Fills the request from one read's text (whatever follows the first blank line is the
    // body) and prints the trace of a dropped read, any Authorization value left out.
    static Parse parseRequest(const std::string& text, RequestMessage_t& request);

    // The three parsers of one request: the line splits on single blanks into exactly three
    // words (else the record stays unchanged); header lines split on ": " into exactly two
    // parts (others ignored, a later name wins); the body is the rest of the read.
    static void handlerRequestLine(RequestMessage_t& request, const std::string& line);
    static void handlerRequestHead(RequestMessage_t& request, const std::string& block);
    static void handlerRequestBody(RequestMessage_t& request, const std::string& rest);
    // The value under the exact name, or the empty text.
    static std::string getFieldOfHead(HeadMap heads, const std::string& name);
    // Status line, headers in name order, Content-Length for a body, blank line, body.
    static std::string getResponesMessage(const ResponseMessage_t& response);

    // Answers the request through handlerConnectionMessage when it may be, else fills a 401:
    // OPTIONS always; others with the hub camera's user and a non-empty password, by Basic
    // or by Digest on a fresh nonce of this connection. "Authentication-Info" follows a
    // Digest check that passed, only.
    void handlerConnectionAuthorization(const RequestMessage_t& request, ResponseMessage_t& response);

    // The RTP sender's thread function; its argument is the Rtsptask. Reads the camera buffer
    // until the connection closes, the reader is refused or a write fails, then sets bStop.
    static void* ProcessProcSendRtspData(void* arg);
    // One NAL unit as interleaved RTP packets: one up to kSingleNalBytes, FU-A fragments above.
    std::vector<std::string> getVideoSendDateList(std::string nal, uint32_t timestamp);
    // One raw AAC frame as one interleaved AAC-hbr packet.
    std::vector<std::string> getAudioSendDateList(std::string frame, uint32_t timestamp);

    // Takes each finished packet in order; false stops the packetiser.
    using PacketSink = std::function<bool(const std::string& packet)>;
    // The packets of the lists above, each built in the connection's one packet buffer (no
    // allocation per packet) and handed to `sink`, which must not keep the reference. False when
    // the sink stopped. One caller at a time: the sender's thread, or a test without a sender.
    bool packetiseVideo(const uint8_t* nal, size_t size, uint32_t timestamp, const PacketSink& sink);
    bool packetiseAudio(const uint8_t* frame, size_t size, uint32_t timestamp, const PacketSink& sink);
    // A video frame's bytes behind its first start code, cut into NAL units at four-byte start
    // codes, each through packetiseVideo.
    bool packetiseVideoFrame(const uint8_t* bytes, size_t size, uint32_t timestamp, const PacketSink& sink);
    static constexpr size_t kSingleNalBytes = 1300;
    // A buffer time offset in milliseconds on the 90 kHz clock and the audio clock (8 kHz
    // unless the stream says otherwise), modulo 2^32.
    static uint32_t videoRtpTime(uint32_t ms);
    static uint32_t audioRtpTime(uint32_t ms, uint32_t clockRate = 8000);

    // The method layer: fills the response for one request and the session's state.
    void handlerConnectionMessage(const RequestMessage_t& request, ResponseMessage_t& response);
    // The audio fields of an attached record from the stream's AudioSpecificConfig: its rate
    // and channels when it names them (aac_format), else AAC LC, 8000 Hz, mono.
    static void setAudioFormat(MediaInfo_t& media, const std::string& config);
    // The 16 lines of the DESCRIBE answer's SDP.
    std::string getSdpInfo(MediaInfo_t media);
    // The PLAY answer's RTP-Info value for the tracks set up.
    std::string getRtpInfo(std::string url);
    // The connection's own local IPv4 address (getsockname), or the empty text.
    std::string getLocalIP();

    // From the owner's thread: ends doit soon (the socket is shut down, not closed). Safe
    // until the object is deleted, also after doit has returned.
    void stop();

    int getConn() const { return conn; }
    // Prints the peer certificate's subject and issuer, when there is one.
    static void ShowCerts(SSL* ssl);

    // For the sender and the tests.
    bool isClosed() const { return bClosed.load(); }
    void requestStop() { bStop.store(true); }
    // One whole message under the write lock; false on a short or failed write.
    bool writeMessage(const std::string& bytes);
    MediaInfo_t& getMediaInfo() { return mediaInfo; }
    SessionInfo_t& getSession() { return session; }

private:
    // One read's request; false when the connection must end.
    bool handleRead(const std::string& text);
    // True when the parameter sets are known; false when the connection must end unanswered.
    bool attach();
    void endConnection();

    int conn;
    SSL_CTX* sslCtx;
    LinuxLock writeLock;
    std::string m_packet;  // the packetisers' one buffer, its capacity kept from packet to packet
    MediaInfo_t mediaInfo;
    SessionInfo_t session;
    int readerSlot = 0;
    int readerId = 0;
    PelDigest digest;  // a member, not a pointer: its destructor is not virtual
    std::atomic<bool> bClosed{false};
    std::atomic<bool> bStop{false};
    std::thread sendThread;
    Settings m_settings;
    std::mutex m_senderMutex;
    std::condition_variable m_senderEnded;
    bool m_senderDone = false;
    std::mutex m_connMutex;  // stop against the close at the end
    bool m_connClosed = false;
};
