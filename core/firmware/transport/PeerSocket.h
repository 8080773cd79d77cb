#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// The UDP endpoint of the rendezvous transport: one IPv4 datagram socket on 41527 + the client
// type (any local address; broadcast and address reuse on), a receive thread that hands every
// datagram to handle_receive, a bounded table of known peers, and sends framed as a type byte,
// the sender's and the receiver's peer ids (big-endian) and the payload. A bare PeerSocket
// drops what it receives. The hub's start-up makes none.
class PeerSocket {
public:
    // One known peer. A default one has id 0, no address, port 0 and the flag clear.
    struct PeerInfo {
        uint32_t id = 0;
        std::string ip;  // dotted IPv4; empty = no address learnt yet
        int32_t port = 0;
        std::chrono::steady_clock::time_point lastHeard{};
        bool offline = false;  // the server reported the peer offline
        // Stores the three values, clears the flag and sets lastHeard to now.
        void set(uint32_t peerId, const std::string& address, int32_t peerPort);
    };
    struct Options {
        uint16_t basePort = 41527;  // the bound port is this + the client type
        int timeoutMs = 2000;       // send and receive time-out; a stop waits at most this
        int pauseMs = 1;            // after each receive
        int retryPauseMs = 1000;    // after a failed set-up
        std::size_t maxPeers = 64;  // the peer table's bound; the entry heard from longest ago goes
        std::string broadcastAddress = "255.255.255.255";
        bool receiveThread = true;  // false: init starts nothing (handle_receive driven directly)
        // Set: takes each framed datagram (address and port checked) instead of the socket;
        // tests and the fuzz target. Called on the sending thread.
        std::function<bool(const std::string& bytes, const std::string& ip, int port)> sendHook;
    };
    static constexpr std::size_t kReceiveBytes = 20480;
    static constexpr std::size_t kHeaderBytes = 9;

    PeerSocket();
    explicit PeerSocket(Options options);
    virtual ~PeerSocket();
    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;

    // One received datagram, whole (cut at kReceiveBytes), with its source. Receive thread.
    virtual void handle_receive(const std::string& data, const std::string& ip, int port);
    virtual void registToServer();

    // Sets the running flag and starts the receive thread, which makes and binds the socket.
    // False when the thread cannot be started. Once.
    bool init();
    bool isRuning() const { return m_isRunning; }
    // Any thread: the socket is shut down and the receive thread closes it and binds anew
    // (at 41527 + the client type then current) on its next pass.
    void disConnect();

    // The framed message as a broadcast at `port`, to the address the table holds for
    // `peerId`, or to `ip`:`port`. False, nothing sent, when there is no such entry, no
    // address or port, no socket, or the send failed. Any thread.
    bool sendUDPDataAny(uint8_t type, uint32_t peerId, const std::string& payload, int port);
    bool sendUDPData(uint8_t type, uint32_t peerId, const std::string& payload);
    bool sendUDPData(uint8_t type, uint32_t peerId, const std::string& payload, const std::string& ip, int port);

    // The type byte, `source` and `destination` big-endian, then the payload.
    static std::string frame(uint8_t type, uint32_t source, uint32_t destination, const std::string& payload);

    // The bound (or to be bound) port; 0 = not bound yet.
    uint16_t localPort() const { return m_localPort; }
    uint8_t clientType() const { return m_clientType; }
    int32_t myPeerId() const { return m_myPeerId; }
    // A copy of the entry for `peerId`, if any; the table's size. Any thread.
    std::optional<PeerInfo> peer(uint32_t peerId);
    std::size_t peerCount();

protected:
    // The entry for `peerId` (new: id only, heard now), under m_addressLock held by the
    // caller; a full table first loses the entry heard from longest ago.
    PeerInfo& entryLocked(uint32_t peerId);
    // Ends the receive thread (idempotent). A derived class calls it first in its destructor,
    // so no handler runs on a half-destroyed object.
    void stopReceiving();
    // Sleeps `ms` unless stopping wakes it.
    void pause(int ms);

    Options m_options;
    std::atomic<int32_t> m_myPeerId{-1};
    std::map<uint32_t, PeerInfo> m_addressMap;
    std::mutex m_addressLock;  // guards m_addressMap
    std::atomic<uint16_t> m_localPort{0};
    std::atomic<uint8_t> m_clientType{0};
    // Sends one datagram made by `frame` as it is.
    bool sendTo(const std::string& bytes, const std::string& ip, int port);

private:
    bool socketInit();
    void netProcess();
    // Receive thread only: closes the socket.
    void closeSocket();

    std::atomic<bool> m_isRunning{false};
    std::atomic<bool> m_reopen{false};  // another thread asked for a new socket
    std::thread m_thread;
    std::mutex m_socketLock;  // over m_socket: sends use it, only the receive thread changes it
    int m_socket = -1;
    std::mutex m_pauseLock;
    std::condition_variable m_wake;
};
