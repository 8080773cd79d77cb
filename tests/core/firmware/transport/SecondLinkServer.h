/*
 * Runs the far end of a link on a background thread, so that a test can watch and steer it from
 * its own thread. Bytes received pass from talk() to takeFrames(), which cuts them into frames and
 * stores them under a mutex. Bytes to send go the other way through an outbox under the same
 * mutex, while atomics carry the settings. RecordingSession is the local side's session: it
 * answers with fixed or preset values and keeps the calls made to it.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TcpListen.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/HubFrame.h"
#include "core/firmware/transport/SecondLinkSession.h"
#include "core/security/RsaCipher.h"
#include "tests/support/ScratchDir.h"

// The server end of the second link on 127.0.0.1: accepts one connection at a time, reads
// frames (RSA ones deciphered with its own key), answers logins with a chosen status and
// can send raw bytes. Reading can be paused to stall the writer.
class SecondLinkServer {
public:
    struct Received {
        uint8_t mark = 0;
        // Length of the body on the wire, so for an RSA frame the enciphered size.
        size_t bodyBytes = 0;
        // Keeps its default values when the body does not parse as an inner message.
        HubFrame frame;
    };

    // Port 0 lets the system choose a free port, which comes back in m_port. The thread starts
    // last because it uses m_listen and m_privateKey without a lock.
    SecondLinkServer() {
        generateKey((m_dir.path() / "private.pem").string(), (m_dir.path() / "public.pem").string());
        m_privateKey = readFile(m_dir.path() / "private.pem");
        m_publicKey = readFile(m_dir.path() / "public.pem");
        m_listen = listenTcp("127.0.0.1", 0, 4, &m_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~SecondLinkServer() {
        // The waits for input in serve() and talk() are timed, so the thread notices the cleared
        // flag. The listening socket is closed only after the join, since serve() still polls it
        // until then.
        m_run = false;
        m_thread.join();
        ::close(m_listen);
    }

    unsigned port() const { return static_cast<unsigned>(m_port); }
    const std::string& publicKey() const { return m_publicKey; }
    // A negative status leaves logins unanswered.
    void setLoginStatus(int status) { m_loginStatus = status; }
    // While reading is off, unread bytes pile up in the socket buffers, and a close by the client
    // goes unnoticed until reading is on again. Queued bytes are still sent.
    void setReading(bool reading) { m_reading = reading; }
    int accepts() const { return m_accepts.load(); }

    std::vector<Received> frames() {
        // Returns a copy, so the caller can walk it while the thread appends more.
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_frames;
    }
    // Frames of one command received so far.
    std::vector<Received> framesOf(uint8_t cmd) {
        std::vector<Received> out;
        for (Received& one : frames())
            if (one.frame.cmd == cmd) out.push_back(one);
        return out;
    }
    // Bytes after the last whole frame of the connection that ended last.
    size_t trailingBytes() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_trailing;
    }
    // Only queues the bytes; talk() sends them on its next pass. Bytes queued with no connection
    // open go to the next one accepted.
    void sendRaw(const std::string& bytes) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_outbox += bytes;
    }
    // A plain frame from the server.
    static std::string plainFrame(uint8_t cmd, uint8_t type, const std::string& payload) {
        HubFrame frame{7, 0xFFFFFFFF, 1, cmd, type, payload};
        return frame.encode(253, {});
    }

    template <class Predicate>
    bool waitFor(Predicate done, double seconds = 10) {
        // The predicate runs on the caller's thread with no lock held, so it may call frames() or
        // trailingBytes(). It is tried once more after the deadline, because it may have come true
        // during the last sleep.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }

private:
    static std::string readFile(const std::filesystem::path& path) {
        std::string text;
        // A file that cannot be opened gives an empty string, not an error.
        if (FILE* file = std::fopen(path.c_str(), "rb")) {
            char chunk[4096];
            size_t got;
            while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
            std::fclose(file);
        }
        return text;
    }

    void serve() {
        while (m_run) {
            pollfd ready{m_listen, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            // Counted before the conversation starts, so a test sees the connection while it is
            // still open. Further clients wait in the listen queue until talk() returns.
            ++m_accepts;
            talk(fd);
            ::close(fd);
        }
    }

    void talk(int fd) {
        // Holds bytes across reads, since one recv may end in the middle of a frame or bring
        // several.
        std::string pending;
        while (m_run) {
            std::string out;
            {
                // Swapping the outbox out keeps the lock short: send may block, and must not hold
                // up a test calling frames() meanwhile.
                std::lock_guard<std::mutex> guard(m_mutex);
                out.swap(m_outbox);
            }
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE could end the whole test process.
            if (!out.empty()) ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            if (!m_reading) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            char chunk[65536];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means the client closed its side and a negative value is an error; both end the
            // conversation.
            if (got <= 0) break;
            pending.append(chunk, static_cast<size_t>(got));
            takeFrames(fd, pending);
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        m_trailing = pending.size();
    }

    // Outer frames: FF, mark, length, body, check byte.
    void takeFrames(int fd, std::string& pending) {
        while (pending.size() >= kFrameOverheadBytes) {
            uint32_t length;
            // The length sits at offset 2, after FF and the mark, in network byte order. It is
            // copied out because that address need not be aligned.
            std::memcpy(&length, pending.data() + 2, 4);
            length = ntohl(length);
            // An incomplete frame stays in pending until a later read completes it.
            if (pending.size() < length + kFrameOverheadBytes) return;
            Received one;
            one.mark = static_cast<uint8_t>(pending[1]);
            one.bodyBytes = length;
            std::string body = pending.substr(kFrameHeadBytes, length);
            if (one.mark == 0xFF) body = DecodeRSAData(m_privateKey, body, 128);
            if (auto frame = HubFrame::fromInnerMessage(body)) one.frame = *frame;
            pending.erase(0, length + kFrameOverheadBytes);
            if (one.frame.cmd == FRAME_CMD_CREATE_CAMERA_CHANNEL && m_loginStatus >= 0) {
                const std::string answer = plainFrame(FRAME_CMD_CREATE_CAMERA_CHANNEL, FRAME_CMD_RES,
                                                      "{\"status\":" + std::to_string(m_loginStatus.load()) + "}");
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            // Locked only after the answer went out, so a login visible in frames() has already
            // had its answer sent.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_frames.push_back(std::move(one));
        }
    }

    ScratchDir m_dir;
    std::string m_privateKey, m_publicKey;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_run{true};
    std::atomic<bool> m_reading{true};
    std::atomic<int> m_loginStatus{1};
    std::atomic<int> m_accepts{0};
    // Guards m_frames, m_outbox and m_trailing.
    std::mutex m_mutex;
    std::vector<Received> m_frames;
    std::string m_outbox;
    size_t m_trailing = 0;
    std::thread m_thread;
};

// The account and audio ends, recorded.
class RecordingSession : public SecondLinkSession {
public:
    explicit RecordingSession(std::string rsaKey) : m_rsaKey(std::move(rsaKey)) {}
    std::string token() override { return "token-1"; }
    std::string socketId() override { return m_socketId; }
    int64_t userId() override { return 42; }
    std::string aesKey() override { return std::string("0123456789abcdef"); }
    std::string serverRsaKey() override { return m_rsaKey; }
    uint32_t addrId() override { return 77; }
    bool isAlarm() override { return m_alarm; }
    std::string serialNumber() override { return "SN-9"; }
    uint32_t cameraId() override { return 5; }
    void setAudioStatus(int status) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        statuses.push_back(status);
    }
    // Only the size is kept, so the view need not outlive the call.
    void pushAudio(std::string_view bytes) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        pieces.push_back(bytes.size());
    }
    void reportError(const std::string& reportJson) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        reports.push_back(reportJson);
    }

    std::string m_rsaKey;
    // Read without the lock, so set it before another thread can call socketId(); m_alarm is
    // atomic and may change at any time.
    std::string m_socketId = "sock-3";
    std::atomic<bool> m_alarm{false};
    // Guards the three vectors below; a test reading them while calls may still come must take it
    // too.
    std::mutex m_mutex;
    std::vector<int> statuses;
    std::vector<size_t> pieces;
    std::vector<std::string> reports;
};
