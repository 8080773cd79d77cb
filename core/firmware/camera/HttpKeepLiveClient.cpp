/*
 * Downloads an audio file range by range on a worker thread and hands its frames to the audio
 * controller. setRequestFile queues the ranges; the worker takes the head, getPartData fetches it,
 * responseCallback moves the body into the cache and drops the request, and parseCacheData cuts
 * frames out. A request stays at the head until it is answered, removed or cleared, so a failed
 * one is repeated before its successors. Separate mutexes guard the queue, the run flag, and the
 * cache with the transfer buffers; where queue and cache are locked together, the queue comes
 * first.
 */
#include "core/firmware/camera/HttpKeepLiveClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/stream/AudioController.h"
#include "core/stream/ReconnectBackoff.h"
#include "core/upload/HttpsSetup.h"

namespace {
// One counter for every instance: ids stay unique within a run and are never 0.
std::atomic<uint64_t> g_nextRequestId{1};
}  // namespace

HttpKeepLiveClient::HttpKeepLiveClient(AudioController* audio)
    : m_audio(audio ? audio : AudioController::getInstance()), m_handle(makeCurlEasy()) {
    // Read by libcurl's progress hook during a transfer, hence the atomic flag and no lock. The
    // setup gets the address of this member, so it must stay in place as long as the handle.
    m_abortCheck = [this] { return m_stillRunning.load(); };
    if (m_handle) {
        // Kept in a member because libcurl does not copy the lists it is given; stopRequest
        // therefore frees the handle first.
        m_connectTo = HttpsSetup::apply(m_handle.get());
        HttpsSetup::askDnsServers(m_handle.get());
        HttpsSetup::abortWhen(m_handle.get(), &m_abortCheck);
    }
    m_worker = std::thread(KeepLiveClientGetData, this);
}

HttpKeepLiveClient::~HttpKeepLiveClient() { stopRequest(); }

// Cuts the file into consecutive inclusive ranges, the last one shorter: 25000 bytes give 0-10239,
// 10240-20479 and 20480-24999. A size of 0 gives no ranges.
std::vector<HttpKeepLiveClient::t_Request> HttpKeepLiveClient::rangesOf(const std::string& url, uint64_t fileSize) {
    fileSize = std::min<uint64_t>(fileSize, uint64_t{UINT32_MAX} + 1);
    std::vector<t_Request> ranges;
    // The counter is 64-bit because a 32-bit one would wrap near 4 GiB and the loop would not end.
    // At the cap the last range ends at 4294967295, which still fits `end`.
    for (uint64_t start = 0; start < fileSize; start += kRangeBytes) {
        t_Request request;
        request.url = url;
        request.start = static_cast<uint32_t>(start);
        request.end = static_cast<uint32_t>(std::min<uint64_t>(start + kRangeBytes, fileSize) - 1);
        request.range = std::to_string(request.start) + "-" + std::to_string(request.end);
        ranges.push_back(std::move(request));
    }
    return ranges;
}

void HttpKeepLiveClient::setRequestFile(const std::string& url, uint64_t fileSize) {
    {
        // The cache lock is released before the queue lock is taken. Nesting them this way round
        // could deadlock with responseCallback, which holds the queue while it locks the cache.
        std::lock_guard<std::mutex> lock(m_cacheLock);
        m_cache.clear();
    }
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_requests.clear();
    }
    // One lock hold per range: the worker may start on the first while the rest are queued.
    for (t_Request& request : rangesOf(url, fileSize)) queueRequest(std::move(request));
}

void HttpKeepLiveClient::queueRequest(t_Request request) {
    // Overwrites any id the caller set. It must happen before the push, since the worker may copy
    // the request as soon as the lock is free.
    request.requestId = g_nextRequestId.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_requests.push_back(std::move(request));
    }
    m_queued.notify_all();
}

// An unknown id changes nothing. If the range is being fetched, the transfer runs on, but
// responseCallback no longer finds the id and drops the body.
void HttpKeepLiveClient::removeRequest(uint64_t requestId) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    auto found = std::find_if(m_requests.begin(), m_requests.end(),
                              [&](const t_Request& r) { return r.requestId == requestId; });
    if (found != m_requests.end()) m_requests.erase(found);
}

void HttpKeepLiveClient::clearRequest() {
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        m_cache.clear();
    }
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_requests.clear();
}

void HttpKeepLiveClient::stopRequest() {
    {
        std::lock_guard<std::mutex> lock(m_runLock);
        // A second call returns here without waiting for the first to finish joining.
        if (!m_run) return;
        // Two flags for one state: m_run goes with m_runLock and the m_stopped waits, while the
        // atomic one is read where that lock is not held, in the abort check and the queue wait.
        m_run = false;
        m_stillRunning = false;  // aborts a transfer under way at its next progress call
    }
    m_stopped.notify_all();
    {
        // Taken so a worker between its check and its wait cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_queueLock);
    }
    m_queued.notify_all();
    // The worker goes before the handle it uses.
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
    m_handle.reset();
    m_connectTo.reset();
}

bool HttpKeepLiveClient::running() {
    std::lock_guard<std::mutex> lock(m_runLock);
    return m_run;
}

bool HttpKeepLiveClient::pause(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_runLock);
    // wait_for returns the predicate's value, so a stop gives true, negated to false, and a full
    // wait gives true here.
    return !m_stopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_run; });
}

HttpKeepLiveClient::t_Request HttpKeepLiveClient::getRequest() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    // An empty queue gives a request with id 0, which no queued request carries; the worker relies
    // on that.
    return m_requests.empty() ? t_Request{} : m_requests.front();
}

HttpKeepLiveClient::t_Request HttpKeepLiveClient::getCurRequest() {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    return m_curRequest;
}

void HttpKeepLiveClient::setCurRequest(const t_Request& request) {
    std::lock_guard<std::mutex> lock(m_cacheLock);
    m_curRequest = request;
}

size_t HttpKeepLiveClient::receiveHeader(char* data, size_t size, size_t count, void* instance) {
    auto* self = static_cast<HttpKeepLiveClient*>(instance);
    const size_t bytes = size * count;
    std::lock_guard<std::mutex> lock(self->m_cacheLock);
    // Returning fewer bytes than were offered makes libcurl fail the transfer with a write error.
    if (self->m_header.size() + bytes > kMaxHeaderBytes) return 0;  // ends the transfer
    self->m_header.append(data, bytes);
    return bytes;
}

size_t HttpKeepLiveClient::receiveBody(char* data, size_t size, size_t count, void* instance) {
    auto* self = static_cast<HttpKeepLiveClient*>(instance);
    const size_t bytes = size * count;
    std::lock_guard<std::mutex> lock(self->m_cacheLock);
    // More than the range asked for is not the range: stop taking it.
    if (self->m_body.size() + bytes > self->m_bodyLimit) return 0;
    self->m_body.append(data, bytes);
    return bytes;
}

// "HTTP/1.1 206 Partial Content" gives 206: the digits after the first blank, up to the next
// character that is no digit.
int HttpKeepLiveClient::statusOf(const std::string& header) {
    const size_t blank = header.find(' ');
    if (blank == std::string::npos) return 0;
    // Every leading digit counts (so "2060" is not 206); a long run saturates past any status.
    int status = 0;
    for (size_t i = blank + 1; i < header.size(); ++i) {
        const char c = header[i];
        if (c < '0' || c > '9') break;
        status = std::min(status * 10 + (c - '0'), kStatusSaturated);
    }
    return status;
}

// Fetches one range and, if it came whole, appends it to the cache and passes on its frames. The
// result tells only how the transfer went: a completed 404 returns 0 and delivers nothing. The
// worker therefore judges success by whether the request has left the queue.
int HttpKeepLiveClient::getPartData(const std::string& url, uint32_t start, uint32_t end, int64_t requestId,
                                    const std::string& range) {
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        m_curRequestId = -1;
        m_header.clear();
        m_body.clear();
        // Both ends count: 10240 to 20479 is 10240 bytes. Widening to size_t first keeps the + 1
        // from overflowing 32 bits; a reversed range allows no body at all.
        m_bodyLimit = end >= start ? size_t{end} - start + 1 : 0;
    }
    std::printf("HttpKeepLiveClient::getPartData path:%s \n", url.c_str());
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        m_curRequestId = requestId;
    }
    std::printf("getData:%s[%u,%u]\n", url.c_str(), start, end);
    CURL* handle = m_handle.get();
    if (!handle) return CURLE_BAD_FUNCTION_ARGUMENT;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receiveBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, receiveHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    CurlHeaders headers;
    HttpsSetup::appendLine(headers, "Connection: keep-alive");
    HttpsSetup::appendLine(headers, "Range: bytes=" + std::to_string(start) + "-" + std::to_string(end));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    const CURLcode result = curl_easy_perform(handle);
    // Takes the list off the handle, which outlives it: `headers` is freed on return and libcurl
    // holds only the pointer.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    long opened = 0;
    // libcurl reports the new connections of the last transfer, 0 when the old one was reused, so
    // the sum grows only on a reconnect.
    if (curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) m_connections += opened;

    t_ResponseData response;
    {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        response.status = statusOf(m_header);
        // Only the whole range is taken: a short body would misalign every later frame.
        if (response.status != 206 || m_body.size() != m_bodyLimit) return result;
        response.requestId = m_curRequestId;
        response.range = range;
        response.header = std::move(m_header);
        response.body = std::move(m_body);
        m_curRequestId = -1;
        // A moved-from string has no defined content, so both buffers are cleared explicitly.
        m_header.clear();
        m_body.clear();
    }
    // Called with the cache lock released, since responseCallback and parseCacheData take it
    // themselves and the mutex is not recursive.
    responseCallback(response);
    parseCacheData();
    return result;
}

void HttpKeepLiveClient::responseCallback(const t_ResponseData& response) {
    // Held across search, append and erase, so a removal on another thread happens wholly before
    // or wholly after the bytes enter the cache.
    std::lock_guard<std::mutex> queueLock(m_queueLock);
    auto found = std::find_if(m_requests.begin(), m_requests.end(), [&](const t_Request& r) {
        return static_cast<int64_t>(r.requestId) == response.requestId;
    });
    if (found == m_requests.end()) return;  // removed meanwhile: the answer is dropped
    {
        std::lock_guard<std::mutex> cacheLock(m_cacheLock);
        m_cache += response.body;
    }
    m_requests.erase(found);
}

bool HttpKeepLiveClient::takeFrame(std::string& cache, std::string* frame) {
    if (cache.size() < 2) return false;
    // Bytes 0x01 0x02 mean 258, so the cache must hold 260 bytes. The casts keep bytes from 0x80
    // up from turning negative. A length of 0 is a complete, empty frame.
    const size_t length = (size_t{static_cast<unsigned char>(cache[0])} << 8) | static_cast<unsigned char>(cache[1]);
    if (cache.size() < 2 + length) return false;
    frame->assign(cache, 2, length);
    cache.erase(0, 2 + length);
    return true;
}

// Polls every millisecond: 50 queued frames let the caller go on, 51 make it wait.
bool HttpKeepLiveClient::waitForRoom() {
    while (m_audio->getAudioDataSize() > kMaxQueuedFrames)
        if (!pause(1)) return false;
    return running();
}

void HttpKeepLiveClient::parseCacheData() {
    std::string frame;
    // Room is awaited before the cache lock is taken, and the lock is dropped after each frame, so
    // other threads can reach the cache while the player catches up. A frame split between two
    // ranges stays in the cache until the next body completes it.
    while (waitForRoom()) {
        std::lock_guard<std::mutex> lock(m_cacheLock);
        if (!takeFrame(m_cache, &frame)) return;
        m_audio->pushAudioData(frame, true);
    }
}

void HttpKeepLiveClient::KeepLiveClientGetData(HttpKeepLiveClient* client) {
    if (!client) return;
    ReconnectBackoff backoff(kFirstRetryMs, kLongestRetryMs);
    while (client->running()) {
        t_Request request;
        {
            // Idle until a range is queued or the client stops.
            std::unique_lock<std::mutex> lock(client->m_queueLock);
            client->m_queued.wait(lock, [client] { return !client->m_requests.empty() || !client->m_stillRunning; });
            // A stop wins over requests still queued.
            if (!client->m_stillRunning) break;
            // Copied, not popped: the request must stay at the head for responseCallback to find
            // it, and for the next pass to repeat it after a failure.
            request = client->m_requests.front();
        }
        // Nothing more is fetched while the player holds enough.
        if (!client->waitForRoom()) break;
        client->setCurRequest(request);
        client->getPartData(request.url, request.start, request.end, static_cast<int64_t>(request.requestId),
                            request.range);
        const t_Request head = client->getRequest();
        // A changed head means this request left the queue, by an answer or by removal. An emptied
        // queue counts too, because its id is 0.
        const bool answered = head.requestId != request.requestId;
        // A range that failed is asked for again only after a growing pause.
        if (answered) {
            backoff.afterPass(true);
        } else if (!client->pause(backoff.afterPass(false))) {
            break;
        }
    }
}
