#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <netinet/in.h>

// The set-up both LAN UDP sockets share: an IPv4 datagram socket with send and receive
// time-outs, broadcast and address reuse on, bound to `address` (dotted IPv4) at `port`.
// The descriptor, or -1 (nothing left open). A refused SO_REUSEADDR prints `reuseError`
// and the system's error text on standard error.
int openLanSocket(const std::string& address, uint16_t port, int timeoutMs, const char* reuseError);

// `address` (dotted IPv4) at `port`; false when the text is no such address.
bool lanAddress(const std::string& address, uint16_t port, sockaddr_in& out);

// One datagram of `bytes` to `address`:`port`; true when the system took it whole.
bool sendLanDatagram(int socket, const std::string& bytes, const std::string& address, uint16_t port);

// Both sockets' init: sets `running`, starts `body` on `thread` (once) and makes standard
// output unbuffered. False when the thread exists already or cannot be started.
bool startLanThread(std::thread& thread, std::atomic<bool>& running, std::function<void()> body);
