// The local web server's exports: one server for the process, started by WebSocketStart on
// the start-up thread and serving for the life of the process.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "core/foundation/FileOps.h"
#include "core/foundation/FileUtils.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/SecureRandom.h"
#include "core/foundation/UserDefault.h"
#include "net/bridge/Callbacks.h"
#include "net/bridge/ExportText.h"
#include "net/bridge/Exports.h"
#include "net/bridge/Golog.h"
#include "net/web/RequestRules.h"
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
    return std::make_unique<net::WebServer>(net::webServerSettings(), [](uint64_t id, const void* data, size_t length) {
        // Messages are at most the message limit, far below INT_MAX.
        if (length <= static_cast<size_t>(INT_MAX))
            onWebSocketData(processDelegate.load(), id, data, static_cast<int>(length));
    });
}

constexpr const char* kPageKeySetting = "web_page_key";
constexpr size_t kPageKeyBytes = 32;

// This install's page key from the settings store, made and saved on first use.
std::string storedPageKey() {
    UserDefault* store = UserDefault::getInstance();
    std::string key = store->getStringForKey(kPageKeySetting);
    if (key.size() == 2 * kPageKeyBytes) return key;
    std::string bytes(kPageKeyBytes, '\0');
    SecureRandom::current().fill(bytes.data(), bytes.size());
    key = KZBUtils::aToHexString(bytes);
    store->setStringForKey(kPageKeySetting, key);
    if (!store->save()) net::Golog("web server: the page key could not be saved");
    return key;
}

// The address that opens the page with its key: the listen host, or loopback when the
// server listens on every address.
std::string pageAddress(const net::ListenerPlan& plan, unsigned short port, const std::string& key) {
    std::string host = plan.listenHost;
    if (net::listenScope(host) != net::ListenScope::other) host = "127.0.0.1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port) + "/?key=" + key;
}

// Prints the page address and keeps it beside the settings (mode 0600) for an owner whose
// console went to /dev/null.
void announcePageAddress(const std::string& address) {
    std::printf("The local page, with its key: %s\n", address.c_str());
    std::fflush(stdout);
    const std::string folder = FileUtils::getInstance()->getWritablePath();
    if (folder.empty()) return;  // no hub files (a tool or a test of the exports)
    const std::string file = folder + "page-address";
    if (!replaceFile(FileOps::system(), file, address + "\n")) net::Golog("web server: cannot write", file);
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
    const net::ListenerPlan plan = net::planListeners(listenText);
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
    // The key comes from the settings store, which exists only once the core has started:
    // given to a server bound earlier before it serves its first connection.
    if (plan.mainNeedsKey && server->pageKey().empty()) server->setPageKey(storedPageKey());
    if (plan.mainNeedsKey) announcePageAddress(pageAddress(plan, server->ports().front(), server->pageKey()));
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
