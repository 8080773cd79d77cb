#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

class DeviceShell;
class UserDefault;

// The search responder: bound to any address at the search port, it answers every datagram
// beginning with "YH" by broadcasting the 276-byte search answer (the device's network
// settings, command port and user name) to the answer port. The password field stays zero
// unless the owner asks for it (kCarryPasswordKey): the broadcast goes to the whole LAN in
// clear, and nothing in this project reads it. The hub's start-up makes none.
class LinuxUDP2 {
public:
    struct Options {
        uint16_t port = 8602;
        uint16_t answerPort = 8603;
        uint16_t commandPort = 18080;
        int timeoutMs = 2000;
        int pauseMs = 100;
        int retryPauseMs = 1000;
        std::string broadcastAddress = "255.255.255.255";
        // Whether the answer carries the password; empty: the setting kCarryPasswordKey
        // (false when unset).
        std::optional<bool> carryPassword;
        // The password it then carries; empty: searchPassword of the process's settings.
        std::string password;
        // The board's shell for the five network commands; null: DeviceShell::current().
        DeviceShell* shell = nullptr;
    };
    static constexpr std::size_t kAnswerBytes = 276;
    static constexpr std::size_t kDatagramBytes = 4096;
    static constexpr const char* kUser = "didavuroz";
    static constexpr const char* kPasswordKey = "SearchAnswerPassword";
    static constexpr const char* kCarryPasswordKey = "SearchAnswerCarriesPassword";

    LinuxUDP2();
    explicit LinuxUDP2(Options options);
    ~LinuxUDP2();
    LinuxUDP2(const LinuxUDP2&) = delete;
    LinuxUDP2& operator=(const LinuxUDP2&) = delete;

    bool init();
    // Builds and broadcasts the search answer; false with no socket or a failed send.
    bool sendFrame();
    // One LanFrame to `address` at the search port.
    bool sendFrame(uint8_t command, uint8_t type, uint8_t mark, const std::string& payload, const std::string& address);
    bool isRuning() const { return m_isRunning; }
    bool isBound() const { return m_socket >= 0; }

    // The 276-byte answer from the board's network commands run through `shell`.
    static std::string searchAnswer(DeviceShell& shell, const std::string& password, uint16_t commandPort);
    // The stored password of the answer; when none is stored, a new random one from the
    // secure random source, stored and saved. A built-in one would let anyone who knows it in.
    static std::string searchPassword(UserDefault& settings);
    // The text of the answer's password field: empty (all zero bytes) unless `options` or
    // the settings ask for the password, then the given or stored one.
    static std::string answerPassword(UserDefault& settings, const Options& options);

    static void recvUDPData3(LinuxUDP2* udp);

private:
    bool socketInit();
    void netProcess();
    void disConnect();

    Options m_options;
    std::atomic<bool> m_isRunning{false};
    std::thread m_thread;
    // Written only by the receive thread (and the destructor after it ended).
    std::atomic<int> m_socket{-1};
};
