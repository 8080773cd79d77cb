#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Pel {

// Called on the receive thread for each datagram: the sender's dotted IPv4 address, its port
// (host order) and the bytes exactly as received (cut to kReceiveBytes). The result is unused.
using MulticastRecvCallback = std::function<int(std::string senderIp, unsigned short senderPort, std::string data)>;

// A UDP server joined to one IPv4 multicast group on one port: a thread of its own receives
// datagrams and hands each to the callback, and sends go to the group or one address from the
// same bound socket. The thread opens the socket only once the clock reads 2018 or later and the
// hub is signed in (LoginStep 12), checked every pass; a failure closes it and it is opened again
// a pass later. Nothing in the hub's start-up makes one.
class PelMulticastServer {
public:
    static constexpr std::size_t kReceiveBytes = 10240;
    static constexpr int64_t kEarliestSeconds = 1514764800;  // 2018-01-01 00:00:00 UTC
    static constexpr int32_t kSignedInStep = 12;

    // `pass`: the wait between attempts to open the socket (1 s; tests shorten it).
    PelMulticastServer(std::string group, unsigned short port, MulticastRecvCallback callback,
                       std::chrono::milliseconds pass = std::chrono::seconds(1));
    // Stops a started server first.
    ~PelMulticastServer();
    PelMulticastServer(const PelMulticastServer&) = delete;
    PelMulticastServer& operator=(const PelMulticastServer&) = delete;

    // Starts the receive thread; false when it runs already or cannot be created.
    bool start();
    // Ends the receive thread (waking a waiting receive) and returns once it has ended; true.
    bool stop();

    // One datagram to the group, or to the address and port (host order), from the bound port.
    // False when the socket is not open (not running, gated, between sockets), the address is
    // not dotted IPv4, or the send fails or is short. Any thread, the callback's included.
    bool multicastData(const std::string& data);
    bool unicastData(const std::string& ip, unsigned short port, const std::string& data);

    // The socket is open and joined (for tests and traces).
    bool socketOpen() const;
    // Passes of the receive thread so far, gated ones included.
    uint64_t passes() const { return m_passes.load(); }

private:
    void run();  // the receive thread
    // Opens, sets up, binds and joins; -1 after a failure (printed). Under m_socketLock.
    int openSocket();
    bool sendTo(const std::string& ip, unsigned short port, const std::string& data);
    void closeSocket(int fd);

    std::thread m_threadId;
    MulticastRecvCallback m_pfnRecvCallback;
    std::atomic<bool> m_bRunning{false};
    // Held while the descriptor is opened, used to send, shut down or closed: a sender never
    // sends on a descriptor being closed or reused.
    mutable std::mutex m_socketLock;
    int m_iSocket = -1;
    std::string m_strGroup;
    unsigned short m_usPort;
    std::chrono::milliseconds m_pass;
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    std::atomic<uint64_t> m_passes{0};
};

}  // namespace Pel
