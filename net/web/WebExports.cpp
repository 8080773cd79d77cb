// The local web server's exports: one server for the process, started by WebSocketStart on
// the start-up thread and serving for the life of the process.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "net/bridge/Callbacks.h"
#include "net/bridge/ExportText.h"
#include "net/bridge/Exports.h"
#include "net/bridge/Golog.h"
#include "net/web/WebServer.h"

namespace {

// Set once, before the server serves; never reset (the process ends with it).
std::atomic<net::WebServer*> processServer{nullptr};
// The receiver of the pages' messages, set by WebSocketStart before the server serves.
std::atomic<void*> processDelegate{nullptr};

// A server WebSocketListen bound ahead of WebSocketStart, with its listen text.
std::mutex boundLock;
std::unique_ptr<net::WebServer> boundServer;
std::string boundListen;

std::unique_ptr<net::WebServer> makeServer() {
    return std::make_unique<net::WebServer>(net::webServerSettings(), [](uint64_t id, const void* data, int length) {
        onWebSocketData(processDelegate.load(), id, data, length);
    });
}

}  // namespace

extern "C" char* WebSocketListen(const char* listen) {
    const std::string listenText = listen ? listen : "";
    std::lock_guard<std::mutex> guard(boundLock);
    if (boundServer && boundListen == listenText) return net::newExportText("");
    boundServer.reset();
    // Called before the program sets its signal handling up: the server's worker threads,
    // made here, must not take the process's signals, so they start with every one blocked.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    auto server = makeServer();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::string error;
    if (!server->listen(listenText, error)) return net::newExportText(error.empty() ? "cannot bind" : error);
    boundServer = std::move(server);
    boundListen = listenText;
    return net::newExportText("");
}

extern "C" void WebSocketStart(const char* listen, void* delegate) {
    const std::string listenText = listen ? listen : "";
    processDelegate.store(delegate);
    std::unique_ptr<net::WebServer> server;
    {
        std::lock_guard<std::mutex> guard(boundLock);
        if (boundServer && boundListen == listenText) server = std::move(boundServer);
        boundServer.reset();
    }
    std::string error;
    if (!server && !(server = makeServer())->listen(listenText, error)) {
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
