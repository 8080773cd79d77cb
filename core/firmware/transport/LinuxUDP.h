#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/cloudlink/LanLink.h"

// The LAN frame socket: bound to the hub's own IPv4 address (0.0.0.0 until one is given) at
// the LAN port, it hands every whole LanFrame of a datagram to the account's LAN set-up, and
// sends LanFrames as a broadcast or to one address. The cloud link reaches it through its
// LanLink slot (LinuxNetMgr::setLanLink). RSA-marked payloads are deciphered with
// the hub's private key. The hub's start-up makes none.
class LinuxUDP final : public LanLink {
public:
    using Receiver = std::function<void(uint8_t command, uint8_t type, uint8_t mark, const std::string& payload,
                                        const std::string& sender)>;
    struct Options {
        uint16_t port = 6161;
        int timeoutMs = 2000;       // send and receive time-out; a rebind waits at most this
        int pauseMs = 100;          // after each receive pass
        int retryPauseMs = 1000;    // after a failed set-up
        std::string broadcastAddress = "255.255.255.255";
        // Empty: AccountData::recvUDPData, an add-device request only while not associated.
        Receiver receive;
        // Empty: the PEM text of Key/privateKey.pem under WRITABLEPATH, read anew each time.
        std::function<std::string()> privateKey;
    };
    static constexpr std::size_t kDatagramBytes = 4096;
    static constexpr int kRsaBlock = 128;

    LinuxUDP();
    explicit LinuxUDP(Options options);
    ~LinuxUDP() override;
    LinuxUDP(const LinuxUDP&) = delete;
    LinuxUDP& operator=(const LinuxUDP&) = delete;

    // Starts the receive thread; the socket is bound on its first pass. Once.
    bool init();
    // A different dotted address is kept and the socket rebound within one receive time-out.
    void updateBoxIpAddress(const std::string& address) override;
    // One frame to the broadcast address, or to `address`, at the LAN port; false (nothing
    // sent) while the socket is not bound, or when the send failed.
    bool sendFrame(uint8_t command, uint8_t type, uint8_t mark, const std::string& payload) override;
    bool sendFrame(uint8_t command, uint8_t type, uint8_t mark, const std::string& payload,
                   const std::string& address) override;
    bool isRuning() const { return m_isRunning; }
    bool isBound();
    // The address the socket is (to be) bound to; empty before the first set-up.
    std::string boxIp();

    // Hands each whole frame of one datagram from `sender` on, deciphering RSA-marked
    // payloads; the number of frames handed on.
    std::size_t handleDatagram(std::string_view datagram, const std::string& sender);

    // Whether the account's LAN set-up gets a frame: an add-device request (command 1,
    // type 1) only while the hub is not associated, since any LAN host could otherwise move
    // an associated hub onto servers it names.
    static bool passesOn(uint8_t command, uint8_t type, bool associated);

    static void recvUDPData(LinuxUDP* udp);

private:
    bool socketInit();
    void netProcess();
    void disConnect();

    Options m_options;
    std::atomic<bool> m_isRunning{false};
    std::atomic<bool> m_needRebind{false};
    std::thread m_thread;
    std::mutex m_lock;  // over m_boxIp, m_socket and m_isBound
    bool m_isBound = false;
    std::string m_boxIp;
    int m_socket = -1;
};
