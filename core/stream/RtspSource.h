#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
struct AVFormatContext;
struct AVPacket;
}

// An RTSP (or any URL) input opened with FFmpeg's demuxer: the camera stream clients and the
// recorders read their cameras through it. Each transport attempt gets a fresh input context
// that carries the interrupt hook, so a stop cuts every blocking call short (the library
// frees a context whose open failed, hook included). The socket time-out ("timeout", in
// microseconds) bounds each blocking call on a silent camera.
//
// One thread uses an object; the hook's `keepRunning` is called from inside the library's
// blocking calls on that thread and must be cheap and thread-safe (an atomic read).
class RtspSource {
public:
    // True while the reader may go on; false makes the pending library call return.
    using KeepRunning = std::function<bool()>;

    struct Options {
        // The socket time-out of every attempt, microseconds.
        int64_t socketTimeoutUs = 5000000;
        // "rtsp_transport" values, tried in order until one opens; an empty value opens
        // without the option (a file or another protocol).
        std::vector<std::string> transports{"tcp", "udp"};
        // Further demuxer options ("min_port", "probesize"...), set on every attempt.
        std::vector<std::pair<std::string, std::string>> extra;
    };

    explicit RtspSource(KeepRunning keepRunning);
    ~RtspSource();
    RtspSource(const RtspSource&) = delete;
    RtspSource& operator=(const RtspSource&) = delete;

    // Opens `url`, one attempt per transport. 0 on success, else the last attempt's FFmpeg
    // error. Closes an input already open first.
    int open(const std::string& url, const Options& options);
    // avformat_find_stream_info; 0 or negative on failure.
    int findStreamInfo();
    // One packet (av_read_frame); 0, AVERROR(EAGAIN) to try again, another negative error to
    // stop. The caller unreferences the packet.
    int read(AVPacket* packet);
    void close();

    // The open input, null before a successful open. Owned here.
    AVFormatContext* context() const { return m_ctx; }
    // The transport that opened ("" when none did or without the option).
    const std::string& transport() const { return m_transport; }
    // Options the last successful open left unused (0 when the library took them all).
    int leftoverOptions() const { return m_leftover; }
    // Attempts the last open made.
    int attempts() const { return m_attempts; }

    // The library's interrupt hook: 1 (abort) when `opaque` is null or its reader must stop.
    static int interruptHook(void* opaque);
    // Initialises the network layer and silences the library's log, once per process.
    static void initLibrary();

private:
    KeepRunning m_keepRunning;
    AVFormatContext* m_ctx = nullptr;
    std::string m_transport;
    int m_leftover = 0;
    int m_attempts = 0;
};

// One demuxer packet for a reading loop, freed with its owner; the loop unreferences the
// payload after each packet it read. `packet` is null when it could not be allocated.
struct DemuxPacket {
    DemuxPacket();
    ~DemuxPacket();
    DemuxPacket(const DemuxPacket&) = delete;
    DemuxPacket& operator=(const DemuxPacket&) = delete;
    AVPacket* packet;
};

// `url` without its user information ("rtsp://user:pass@host/x" gives "rtsp://host/x"), for
// logs: a camera's credentials never reach a log.
std::string urlWithoutUserInfo(const std::string& url);
