/*
 * Answers LAN search datagrams: a thread waits on a UDP socket, and a datagram starting with YH
 * makes it broadcast a fixed-size record of network settings. The record's password is settled
 * once, in the constructor, while the network settings are read through shell commands anew for
 * each answer. m_socket is atomic and has no lock, because the receive thread alone changes it
 * until the destructor has joined that thread.
 */
#include "core/firmware/transport/LinuxUDP2.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/account/DeviceShell.h"
#include "core/firmware/transport/LanFrame.h"
#include "core/firmware/transport/LanSocket.h"
#include "core/foundation/SecureRandom.h"
#include "core/foundation/UserDefault.h"

namespace {

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// `text` with its terminating zero at `offset`, cut to `width` (then without the zero).
void put(std::string& record, std::size_t offset, std::size_t width, const std::string& text) {
    // With width 16, "33333" copies 6 bytes, its zero included; a text of 20 characters copies 16
    // and leaves no zero, so a reader must stop at the field's width.
    const std::size_t length = std::min(text.size() + 1, width);
    std::memcpy(record.data() + offset, text.c_str(), length);
}

// Removes one line break at most; text without any comes back unchanged.
std::string withoutFirstLineBreak(std::string text) {
    const std::size_t at = text.find('\n');
    if (at != std::string::npos) text.erase(at, 1);
    return text;
}

constexpr std::size_t kPasswordLength = 12;
// Leaves out I, O, l, 0 and 1, which are easily misread; 57 characters remain.
constexpr char kPasswordAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";

}  // namespace

LinuxUDP2::LinuxUDP2() : LinuxUDP2(Options{}) {}

LinuxUDP2::LinuxUDP2(Options options) : m_options(std::move(options)) {
    // Settled here for the object's lifetime: a later change of the settings does not reach the
    // answers.
    m_options.password = answerPassword(*UserDefault::getInstance(), m_options);
}

LinuxUDP2::~LinuxUDP2() {
    m_isRunning = false;
    // Read once, since the receive thread may set m_socket to -1 between the check and the
    // shutdown. The shutdown wakes a waiting recv so that the join need not sit out the time-out.
    const int socket = m_socket;
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    disConnect();
}

bool LinuxUDP2::init() {
    return startLanThread(m_thread, m_isRunning, [this] { recvUDPData3(this); });
}

void LinuxUDP2::recvUDPData3(LinuxUDP2* udp) {
    if (udp && udp->isRuning()) udp->netProcess();
}

bool LinuxUDP2::socketInit() {
    m_socket = openLanSocket("0.0.0.0", m_options.port, m_options.timeoutMs, "setsockopt error SO_REUSEADDR");
    return m_socket >= 0;
}

void LinuxUDP2::disConnect() {
    // Taking the number and leaving -1 in one step means a second call finds nothing to close.
    const int socket = m_socket.exchange(-1);
    if (socket < 0) return;
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

void LinuxUDP2::netProcess() {
    std::string buffer(kDatagramBytes, '\0');
    while (m_isRunning) {
        if (m_socket < 0 && !socketInit()) {
            sleepMs(m_options.retryPauseMs);
            disConnect();
            continue;
        }
        const ssize_t got = ::recv(m_socket, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            // Time-outs and signals keep the socket; other errors, or a result of 0, drop it and
            // the next pass opens another.
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) disConnect();
        } else if (got >= 2 && buffer[0] == 'Y' && buffer[1] == 'H') {
            // The answer is broadcast, not sent to the asker, and a failed send is not repeated:
            // the asker has to search again.
            sendFrame();
        }
        sleepMs(m_options.pauseMs);
    }
}

bool LinuxUDP2::sendFrame() {
    DeviceShell& shell = m_options.shell ? *m_options.shell : DeviceShell::current();
    return sendLanDatagram(m_socket, searchAnswer(shell, m_options.password, m_options.commandPort),
                           m_options.broadcastAddress, m_options.answerPort);
}

bool LinuxUDP2::sendFrame(uint8_t command, uint8_t type, uint8_t mark, const std::string& payload,
                          const std::string& address) {
    return sendLanDatagram(m_socket, LanFrame::encode(command, type, mark, payload), address, m_options.port);
}

std::string LinuxUDP2::searchAnswer(DeviceShell& shell, const std::string& password, uint16_t commandPort) {
    // Starts as zeros, so a failed command or a short text leaves zero bytes in its field.
    std::string record(kAnswerBytes, '\0');
    record[0] = 0x59;
    record[1] = 0x48;
    record[2] = 0x01;
    record[3] = 0x08;
    put(record, 4, 16, withoutFirstLineBreak(shell.output("ifconfig ra0 | grep \"inet\" | cut -c 21-35")));
    put(record, 20, 16, shell.output("ifconfig ra0 | grep \"Mask\" | cut -c 64-79"));
    put(record, 36, 16, shell.output("ip route | grep \"default\" | cut -c 13-26"));
    put(record, 52, 16, shell.output("cat /etc/resolv.conf | grep \"nameserver\" | cut -c 12-27"));
    put(record, 68, 16, "000.000.000.000");
    const std::string hardware = shell.output("ifconfig ra0 | grep \"HWaddr\" | cut -c 39-55");
    std::memcpy(record.data() + 84, hardware.data(), std::min<std::size_t>(hardware.size(), 6));
    // Low byte first: port 18080 is 0x46A0, stored as A0 then 46.
    record[90] = static_cast<char>(commandPort & 0xFF);
    record[91] = static_cast<char>(commandPort >> 8);
    put(record, 92, 32, "11111");
    put(record, 124, 32, "22222");
    put(record, 156, 16, "33333");
    put(record, 172, 16, "44444");
    put(record, 188, 32, kUser);
    put(record, 220, 32, password);
    // Fills bytes 253 and 254 with the letter and its zero, just short of byte 255, set next.
    put(record, 253, 2, "X");
    record[255] = '0';
    put(record, 256, 20, "55555");
    return record;
}

std::string LinuxUDP2::answerPassword(UserDefault& settings, const Options& options) {
    // An explicit option wins over the stored setting, even when it is false.
    const bool carry = options.carryPassword ? *options.carryPassword : settings.getBoolForKey(kCarryPasswordKey);
    if (!carry) return "";
    return options.password.empty() ? searchPassword(settings) : options.password;
}

std::string LinuxUDP2::searchPassword(UserDefault& settings) {
    std::string password = settings.getStringForKey(kPasswordKey);
    if (!password.empty()) return password;
    // The minus one below leaves the alphabet's terminating zero out of the draw.
    for (std::size_t i = 0; i < kPasswordLength; ++i)
        password.push_back(kPasswordAlphabet[SecureRandom::below(sizeof kPasswordAlphabet - 1)]);
    settings.setStringForKey(kPasswordKey, password);
    // Saved at once, so that later starts find the same password instead of drawing another.
    settings.save();
    return password;
}
