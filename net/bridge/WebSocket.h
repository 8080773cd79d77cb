#pragma once

#include <map>
#include <mutex>
#include <string>

class WebSocketDelegate;

// The core's facade of the local web server, with two utilities of the network layer. A
// singleton for the process, created by the program entry before anything else crosses into
// the network layer; every call may come from any thread.
class WebSocket {
public:
    // The process's instance, created (binding the four web pointers) on the first call, also
    // when threads race on it; never destroyed.
    static WebSocket* getInstance();

    // Binds the local web server at `listen` ("host:port") now, so that a start-up refuses an
    // address it cannot use before anything else starts; start then serves it. The empty
    // text when bound (or when the network layer binds only at start), else the reason.
    std::string listen(const std::string& listen);

    // Serves the local web server at `listen` ("host:port") and does not return while it
    // runs. Without a delegate, writes "Please set WebSocket delegate first!" (no line end) on
    // standard output and ends the process with status 1, opening nothing.
    void start(std::string listen);

    // Sends a text to one page; nothing, and no report, unless the id is a known page.
    void sendData(unsigned long long socketId, std::string text);
    // Sends a text to every known page, in ascending order of id.
    void sendDataToAll(std::string text);
    // Records a page the application has heard from.
    void addOrUpdateSocket(unsigned long long socketId);
    // Forgets a page; an absent id changes nothing.
    void removeSocket(unsigned long long socketId);

    // The usage JSON of the file system holding `path` ("path", "fstype", "total", "free",
    // "used", "usedPercent", "inodesTotal", "inodesUsed", "inodesFree",
    // "inodesUsedPercent"); "{}" on any failure, so a reader finds no "free".
    std::string getDirectoryUsage(std::string path);
    // The running executable's absolute path with symbolic links resolved; empty when the
    // system cannot name it.
    std::string getGetExePath();

    // The receiver of the pages' messages. Set by the application before start; not changed
    // afterwards. Must live for the process.
    WebSocketDelegate* delegate = nullptr;

    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

private:
    WebSocket();

    std::recursive_mutex mutex;
    // The pages heard from and not yet seen to close; every entry holds 1.
    std::map<unsigned long long, int> socketIds;
};
