/*
 * Routes the core's web server calls to the network layer through the t_ function pointers, which
 * the constructor binds; getInstance must therefore run before those pointers are used. An address
 * can be bound with listen and is then served by start, which needs the delegate set first.
 * Sending and changes to the set of known pages share one mutex, so a page cannot be removed by
 * another thread between the lookup and the send.
 */
#include "net/bridge/WebSocket.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "net/bridge/ExportPointers.h"
#include "net/bridge/ExportText.h"

WebSocket* WebSocket::getInstance() {
    // A function-local static: threads racing on the first call wait for one creation.
    static WebSocket* const instance = new WebSocket();
    return instance;
}

WebSocket::WebSocket() {
    net::bindExport(t_WebSocketListen, &WebSocketListen);
    net::bindExport(t_WebSocketStart, &WebSocketStart);
    net::bindExport(t_SendWebSocketData, &SendWebSocketData);
    net::bindExport(t_DirectoryUsage, &DirectoryUsage);
    net::bindExport(t_GetExePath, &GetExePath);
}

// An empty text from the export means success, while a null pointer counts as a failure and
// becomes "cannot bind". The text is copied before the export's buffer is freed.
std::string WebSocket::listen(const std::string& listen) {
    if (!t_WebSocketListen) return {};
    char* error = t_WebSocketListen(listen.c_str());
    std::string text = error ? error : "cannot bind";
    std::free(error);
    return text;
}

void WebSocket::start(std::string listen) {
    if (!delegate) {
        std::fputs("Please set WebSocket delegate first!", stdout);
        std::fflush(stdout);
        // Other threads run by now: leave without static destructors under them.
        _exit(1);
    }
    t_WebSocketStart(listen.c_str(), delegate);
}

namespace {

// The export takes an int length; a longer text cannot be passed whole, so it is not sent.
bool fitsExportLength(const std::string& text) {
    return text.size() <= static_cast<size_t>(INT_MAX);
}

}  // namespace

void WebSocket::sendData(unsigned long long socketId, std::string text) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (socketIds.count(socketId) == 0 || !fitsExportLength(text)) return;
    t_SendWebSocketData(socketId, text.data(), static_cast<int>(text.size()));
}

void WebSocket::sendDataToAll(std::string text) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!fitsExportLength(text)) return;
    // The lock is held for the whole loop, so other threads that add or remove pages wait until
    // the last send returns.
    for (const auto& entry : socketIds) {
        t_SendWebSocketData(entry.first, text.data(), static_cast<int>(text.size()));
    }
}

void WebSocket::addOrUpdateSocket(unsigned long long socketId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    socketIds[socketId] = 1;
}

void WebSocket::removeSocket(unsigned long long socketId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    socketIds.erase(socketId);
}

std::string WebSocket::getDirectoryUsage(std::string path) {
    return net::takeExportText(t_DirectoryUsage(path.c_str()));
}

std::string WebSocket::getGetExePath() {
    return net::takeExportText(t_GetExePath());
}
