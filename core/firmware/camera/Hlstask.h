#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/foundation/UniqueFd.h"

namespace fwcmd {

// One connection of the HLS port (8088): the request gathered like the snapshot endpoint's
// (64 KiB, one deadline of the socket's receive time-out), admitted by the hub camera's Basic
// login or a stamped token keyed with its password, answered by the HLS front's getChcheFile
// (playlist, segment or not found) or the 401 answer; then the close at once. A hub camera
// without a user name and password admits no one. No line shows the password.
//
// Threads: runs on one worker of the HLS pool and is touched by no other thread.
class Hlstask {
public:
    static constexpr size_t kReceiveBytes = 6144;
    static constexpr size_t kGatherBytes = 64 * 1024;

    // Where an admitted request's answer comes from; empty (the default) is
    // HlsServer::getInstance()->getChcheFile. Process-wide, copied when a task is made.
    using FileSource =
        std::function<bool(int32_t cameraId, std::string fileName, std::string token, std::string& answer)>;
    static void setFileSource(FileSource source);

    // Takes the accepted socket; deleting the task closes it if doit has not.
    explicit Hlstask(int conn);
    Hlstask(const Hlstask&) = delete;
    Hlstask& operator=(const Hlstask&) = delete;

    // Serves one request and closes the socket.
    void doit();
    // Appends `request` to recvBuffer; once a whole request is there, fills `answer` and returns
    // true. False with `answer` empty while it is incomplete or malformed; past kGatherBytes the
    // gathered text is dropped.
    bool handleRequest(std::string request, std::string& answer);

    // The Basic check, printing why it refused.
    static bool checkBasicAuthorization(const std::string& value, const std::string& user, const std::string& password);
    // The stamped-token check, printing why it refused.
    static bool checkStampedToken(const std::string& token, const std::string& key);
    // The 401 answer text, after its three lines.
    static std::string unauthorizedAnswer();

    std::string recvBuffer;
    UniqueFd connfd;

private:
    FileSource m_source;
};

}  // namespace fwcmd
