#pragma once

// The firmware starter's HLS server: a plain accept loop on a given address and port, one
// thread per connection (at most maxConnections at once, later ones wait in the backlog),
// one request read, answered from an HLS segment store by its file name (after the last
// "/") and the query's id and token, one write, close. The store is fed by the caller's
// media thread (feedVideo, feedAudio), which is its only packetising thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/firmware/hls/HlsServer.h"
#include "core/firmware/hls/PelHlsMemoryLive.h"
#include "core/stream/AdtsContext.h"
#include "tests/support/MediaSamples.h"
#include "tests/support/ThreadPerConnection.h"

class HlsTestServer {
public:
    // Throws std::runtime_error when the address cannot be bound.
    HlsTestServer(const std::string& address, int port, int maxConnections)
        : m_loop(std::make_unique<ThreadPerConnection>(address, port, maxConnections, [this](int fd) { serve(fd); })) {}

    // The connections end before the store goes.
    ~HlsTestServer() { m_loop.reset(); }
    HlsTestServer(const HlsTestServer&) = delete;
    HlsTestServer& operator=(const HlsTestServer&) = delete;

    int port() const { return m_loop->port(); }
    Pel::PelHlsMemoryLive& store() { return m_store; }
    // Answers every later request through the HLS front (which reads the camera itself)
    // instead of the own store; set before clients connect.
    void answerThrough(HlsServer* front) { m_front = front; }
    bool throughFront() const { return m_front.load() != nullptr; }

    // One access unit as the camera buffer takes it (no delimiter); a key frame without its
    // parameter sets in front gets `config` (SPS and PPS with start codes).
    void feedVideo(uint32_t ms, std::string unit, bool keyFrame, const std::string& config) {
        if (keyFrame && unit.size() > 4 && (static_cast<uint8_t>(unit[4]) & 0x1F) != 7)
            unit = streamtest::withoutDelimiter(config) + unit;
        m_store.videoData(ms, unit);
    }
    // One raw AAC frame; the store takes it behind its ADTS header.
    void feedAudio(uint32_t ms, const std::string& audioSpecificConfig, const std::string& frame) {
        std::string framed = adts_header(audioSpecificConfig, frame.size());
        if (framed.empty()) return;
        framed += frame;
        m_store.audioData(ms, framed);
    }

private:
    void serve(int fd) {
        timeval wait{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        std::string request;
        char chunk[2048];
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            request.append(chunk, static_cast<size_t>(n));
        }
        // "GET /a/b/index.m3u8?id=0&token=T HTTP/1.1"
        const size_t start = request.find(' ');
        const size_t end = start == std::string::npos ? std::string::npos : request.find(' ', start + 1);
        if (end == std::string::npos) return;
        const std::string target = request.substr(start + 1, end - start - 1);
        const size_t query = target.find('?');
        const std::string path = target.substr(0, query);
        const std::string name = path.substr(path.rfind('/') + 1);
        int id = 0;
        std::string token;
        if (query != std::string::npos) {
            const std::string q = target.substr(query + 1);
            for (size_t at = 0; at <= q.size();) {
                size_t amp = q.find('&', at);
                if (amp == std::string::npos) amp = q.size();
                const std::string pair = q.substr(at, amp - at);
                if (pair.rfind("id=", 0) == 0) id = std::atoi(pair.c_str() + 3);
                if (pair.rfind("token=", 0) == 0) token = pair.substr(6);
                at = amp + 1;
            }
        }
        std::string response;
        if (HlsServer* front = m_front.load())
            front->getChcheFile(id, name, token, response);
        else
            m_store.getChcheFile(id, name, token, response);
        for (size_t sent = 0; sent < response.size();) {
            const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    Pel::PelHlsMemoryLive m_store;
    std::atomic<HlsServer*> m_front{nullptr};
    std::unique_ptr<ThreadPerConnection> m_loop;
};
