// The local web server's exports: one server for the process, started by WebSocketStart on
// the start-up thread and serving for the life of the process.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "net/bridge/Callbacks.h"
#include "net/bridge/Exports.h"
#include "net/bridge/Golog.h"
#include "net/web/WebServer.h"

namespace {

// Set once, before the server serves; never reset (the process ends with it).
std::atomic<net::WebServer*> processServer{nullptr};

}  // namespace

extern "C" void WebSocketStart(const char* listen, void* delegate) {
    const std::string listenText = listen ? listen : "";
    auto server = std::make_unique<net::WebServer>(
        net::webServerSettings(),
        [delegate](uint64_t id, const void* data, int length) { onWebSocketData(delegate, id, data, length); });
    std::string error;
    if (!server->listen(listenText, error)) {
        // Without its port the hub cannot be reached, and a second copy would only stand
        // beside the first: end the process.
        net::Golog("web server: cannot listen:", error);
        std::fprintf(stderr, "web server: cannot listen on %s\n", error.c_str());
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(1);
    }
    net::WebServer* running = server.release();  // lives for the process
    processServer.store(running);
    net::Golog("web server: serving", listenText);
    running->run();
}

extern "C" void SendWebSocketData(unsigned long long socketId, const char* data, int length) {
    net::WebServer* server = processServer.load();
    if (!server || !data || length < 0) return;
    server->send(socketId, data, static_cast<size_t>(length));
}
