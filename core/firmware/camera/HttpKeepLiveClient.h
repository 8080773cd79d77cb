#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/CurlEasy.h"

class AudioController;

// Fetches one remote audio file in byte ranges of kRangeBytes through one reused libcurl
// handle (HTTP/1.0 with "Connection: keep-alive"), so one connection serves the whole file,
// on a worker thread of its own. The file is a run of frames, each a 16-bit big-endian
// length and that many bytes; complete frames go to the audio controller as live audio and
// the worker holds back while it queues more than kMaxQueuedFrames. Public calls are safe
// from any thread.
class HttpKeepLiveClient {
public:
    static constexpr uint32_t kRangeBytes = 10240;
    static constexpr int kMaxQueuedFrames = 50;
    // Pause before a failed range is fetched again: doubling between these, reset by a success.
    static constexpr uint32_t kFirstRetryMs = 100;
    static constexpr uint32_t kLongestRetryMs = 5000;
    // Header lines one answer may bring.
    static constexpr size_t kMaxHeaderBytes = 16 * 1024;

    struct t_Request {
        std::string url;
        uint64_t requestId = 0;  // 0: no request
        std::string range;       // "<start>-<end>"
        uint32_t start = 0;
        uint32_t end = 0;  // inclusive
    };
    struct t_ResponseData {
        int status = 0;
        int64_t requestId = 0;
        std::string range;
        std::string header;
        std::string body;
    };

    // `audio` receives the frames; null means the process's controller.
    explicit HttpKeepLiveClient(AudioController* audio = nullptr);
    // Stops the worker (ending a transfer under way) before anything is released.
    ~HttpKeepLiveClient();
    HttpKeepLiveClient(const HttpKeepLiveClient&) = delete;
    HttpKeepLiveClient& operator=(const HttpKeepLiveClient&) = delete;

    // Replaces cache and queue by the ranges of the file at `url`.
    void setRequestFile(const std::string& url, uint64_t fileSize);
    void removeRequest(uint64_t requestId);
    // Empties the cache and the queue; audio already queued for the player stays.
    void clearRequest();
    // Ends the worker: a transfer under way is aborted and the worker joined. Idempotent.
    void stopRequest();

    t_Request getRequest();
    t_Request getCurRequest();
    void setCurRequest(const t_Request& request);
    void update(float) {}
    void ResponseDataCallBack(const t_ResponseData&) {}

    // The worker's steps (public as the record has them); called on the worker thread, or by
    // a test with the worker idle. Fetches one range; the transfer's result code (0: completed,
    // whatever the status); after stopRequest, libcurl's bad-argument code (43).
    int getPartData(const std::string& url, uint32_t start, uint32_t end, int64_t requestId,
                    const std::string& range);
    static size_t receiveHeader(char* data, size_t size, size_t count, void* instance);
    static size_t receiveBody(char* data, size_t size, size_t count, void* instance);
    void responseCallback(const t_ResponseData& response);
    void parseCacheData();
    static void KeepLiveClientGetData(HttpKeepLiveClient* client);

    // The ranges of a file of `fileSize` bytes (ids left 0). Sizes past 4 GiB are cut there,
    // as offsets are 32-bit.
    static std::vector<t_Request> rangesOf(const std::string& url, uint64_t fileSize);
    // The status of a header text: the digits after its first blank; 0 without any, at most
    // kStatusSaturated.
    static constexpr int kStatusSaturated = 1000000;
    static int statusOf(const std::string& header);
    // Moves the first complete frame's data out of `cache` into `frame`; false (cache
    // untouched) while the first frame is incomplete.
    static bool takeFrame(std::string& cache, std::string* frame);

    // Tests: connections opened and transfers made by the handle so far.
    long connectionsOpened() const { return m_connections.load(); }

private:
    void queueRequest(t_Request request);
    // Waits up to `ms` or until stopped; false once stopped.
    bool pause(uint32_t ms);
    // Waits while the player holds more than kMaxQueuedFrames; false once stopped.
    bool waitForRoom();
    bool running();

    AudioController* m_audio;

    std::mutex m_queueLock;
    std::condition_variable m_queued;  // a request was queued, or the client stops
    std::deque<t_Request> m_requests;

    std::mutex m_runLock;
    std::condition_variable m_stopped;
    bool m_run = true;
    std::atomic<bool> m_stillRunning{true};
    std::function<bool()> m_abortCheck;

    std::mutex m_cacheLock;
    std::string m_cache;
    int64_t m_curRequestId = -1;
    std::string m_header;
    std::string m_body;
    size_t m_bodyLimit = 0;
    t_Request m_curRequest;

    CurlEasy m_handle;
    CurlHeaders m_connectTo;
    std::atomic<long> m_connections{0};
    std::thread m_worker;  // last: started after everything it uses exists
};
