#pragma once

// What the command server's tests share: the in-process starter with short pauses on
// 127.0.0.1, and one raw request's answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "core/firmware/camera/CommandListener.h"
#include "core/firmware/camera/Task.h"
#include "tests/support/FirmwareStarter.h"
#include "tests/support/TcpListen.h"

// The command server on any free port of 127.0.0.1, closing 100 ms after each answer;
// `dir` (when given) is its writable folder. The caller deletes it.
inline FirmwareStarter* startQuickCommandServer(const std::string& dir = "") {
    fwcmd::task::Settings t;
    t.closePauseMs = 100;
    fwcmd::task::setSettings(t);
    fwcmd::ListenerSettings s;
    s.bindAddress = "127.0.0.1";
    s.commandPort = 0;
    fwcmd::setListenerSettings(s);
    FirmwareStarterOptions o;
    o.command = 0;
    o.dir = dir;
    return new FirmwareStarter(o);
}

// The raw bytes of one request's answer, until the server closes (at most 3 s).
inline std::string rawAnswer(int port, const std::string& request) {
    using Clock = std::chrono::steady_clock;
    const int fd = connectLoopback(port);
    std::string all;
    if (fd >= 0) {
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const auto deadline = Clock::now() + std::chrono::seconds(3);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char chunk[4096];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            all.append(chunk, static_cast<size_t>(n));
        }
    }
    if (fd >= 0) close(fd);
    return all;
}
