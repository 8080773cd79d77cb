#pragma once

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/cloudlink/FrameSequence.h"
#include "core/cloudlink/FrameSplitter.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/cloudlink/VideoLink.h"
#include "core/firmware/transport/SecondLinkSession.h"

// A second TCP connection to the cloud link's current server for media frames (0x54,
// 0x5D) and talk-back audio (0x50). It logs in with 0x5A (RSA), keeps itself alive with
// heart-beats and reconnects after errors. Two threads of its own: the receive thread
// (connect, login, read, and the only one that closes the socket) and the keep-alive
// thread; the owner drives the timers through Process. Frames are written whole, one at a
// time, within the write wait, or the connection is dropped.
class LinuxNetConnect : public VideoLink {
public:
    struct Options {
        LinuxNetMgr* link = nullptr;             // borrowed: server, settings; must outlive this
        SecondLinkSession* session = nullptr;    // borrowed: must outlive this
        // A session the link keeps alive (its threads end before it goes); session may
        // then stay null.
        std::shared_ptr<SecondLinkSession> ownSession;
        LinuxNetMgr::Resolver resolve;           // empty: getaddrinfo
        double connectWaitSeconds = 5;           // longest TCP handshake
        double writeWaitSeconds = 10;            // longest wait for room for one frame
        uint32_t firstSequence = 1;              // tests start near the wrap
    };

    static constexpr uint32_t kMaxBody = 4 * 1024 * 1024;
    static constexpr size_t kReadBytes = 8192;
    static constexpr size_t kAudioPiece = 2048;
    static constexpr const char* kTooLongText = "*****len > 4*1024*1024!!******";

    explicit LinuxNetConnect(Options options);
    ~LinuxNetConnect() override;
    LinuxNetConnect(const LinuxNetConnect&) = delete;
    LinuxNetConnect& operator=(const LinuxNetConnect&) = delete;

    // Stopped, counters reset, both threads started (Run). Always true.
    bool init();
    void Run();
    void start() override;
    // Drops the connection; a started link connects again on the next pass.
    void stop() override;
    void Process(float elapsed) override;
    // False, writing nothing, while not connected or (but for the login) not logged in, and
    // when enciphering gives nothing; false after a failed or late write, which drops the
    // connection.
    bool sendFrame(uint8_t cmd, uint8_t type, const std::string& payload, int32_t encryptMode,
                   uint32_t destAddrId) override;
    // Closes the connection on the receive thread; from any other thread shuts it down and
    // leaves the close to the receive thread's next pass.
    void Disconnect();
    bool Connect(const char* host, unsigned port);

    int GetConnectState() { return m_connectState.load(); }
    bool IsLoginSuccess() { return m_isLoginSuccess.load(); }
    bool GetIsStop() { return m_isStop.load(); }
    int getSocketId() { return m_socket.load(); }
    int heartBeatCount();
    // Bytes held of a frame not yet whole: at most one frame of kMaxBody and its 6-byte head.
    size_t pendingBytes();

    // One pass of the receive thread; true when bytes were read.
    bool NetProcess();
    // Reassembly and handling of received bytes.
    void onSocketData(std::string_view bytes);
    // One pass of the keep-alive thread.
    void SendKeepaliveRpt();

private:
    long ReadPack(char* buffer, size_t size);
    void login();
    bool connectTo(const sockaddr* target, socklen_t length);
    void closeSocket();
    bool onReceiveThread() const;
    void handleFrame(const HubFrame& frame);
    void sendHeartBeat();
    void sendErrorReport();
    // Waits up to `seconds` unless the threads are stopping.
    void pause(double seconds);

    Options m_options;
    std::atomic<bool> m_recvThreadRun{false};
    std::atomic<bool> m_keepaliveThreadRun{false};
    std::thread m_recvThread;
    std::thread m_keepaliveThread;
    std::atomic<std::thread::id> m_recvThreadId{};

    std::atomic<int> m_socket{-1};
    std::mutex m_sendLock;  // one frame at a time; the close waits for a write to end
    std::string m_sendBuffer;  // under m_sendLock
    std::mutex m_stateLock;
    std::atomic<int> m_connectState{0};  // 0 initial, 3 connecting, 1 connected, 2 disconnected
    std::atomic<bool> m_isLoginSuccess{false};
    std::atomic<bool> m_isLoginSent{false};
    std::atomic<bool> m_isStop{false};

    std::mutex m_recvLock;  // the splitter and its split, used by the receive thread and Disconnect
    FrameSplitter m_splitter{kMaxBody};
    FrameSplit m_split;

    std::mutex m_recvIdleLock;
    float m_recvIdleTime = 0;
    std::mutex m_heartBeatLock;
    float m_heartBeatTime = 0;
    int m_heartBeatCount = 0;

    FrameSequence m_sequence;

    std::mutex m_pauseMutex;
    std::condition_variable m_pauseWake;
};
