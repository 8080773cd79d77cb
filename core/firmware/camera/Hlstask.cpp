/*
 * Serves one viewer's request for a playlist or segment on an accepted socket. doit passes each
 * received piece to handleRequest, which gathers the text, parses it, checks the login and leaves
 * the answer for doit to write before it closes the socket. The file source is shared by the
 * process behind one mutex; each task copies it when it is made, so lookups run without that
 * mutex.
 */
#include "core/firmware/camera/Hlstask.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "core/account/AccountData.h"
#include "core/firmware/camera/RequestGathering.h"
#include "core/firmware/camera/SnapshotRequest.h"
#include "core/firmware/camera/Task.h"
#include "core/firmware/hls/HlsServer.h"

namespace fwcmd {

namespace {

std::mutex& sourceMutex() {
    static std::mutex mutex;
    return mutex;
}
// The reference is to shared state, so a caller must hold sourceMutex for as long as it uses it.
Hlstask::FileSource& sharedSource() {
    static Hlstask::FileSource source;
    return source;
}

}  // namespace

void Hlstask::setFileSource(FileSource source) {
    std::lock_guard<std::mutex> guard(sourceMutex());
    sharedSource() = std::move(source);
}

Hlstask::Hlstask(int conn) : connfd(conn) {
    // Copied under the lock because setFileSource may be replacing the source on another thread. A
    // later change does not reach this task.
    std::lock_guard<std::mutex> guard(sourceMutex());
    m_source = sharedSource();
}

bool Hlstask::checkBasicAuthorization(const std::string& value, const std::string& user, const std::string& password) {
    switch (task::basicVerdict(value, user, password)) {
        case task::BasicVerdict::Admitted:
            return true;
        case task::BasicVerdict::BadFormat:
            std::printf("authorization format or type error\n");
            return false;
        case task::BasicVerdict::BadCredentials:
            std::printf("authorization username or password error\n");
            return false;
    }
    // Reached only by a value outside the named verdicts, which is refused. Leaving out a default
    // case lets the compiler warn when a verdict is added.
    return false;
}

bool Hlstask::checkStampedToken(const std::string& token, const std::string& key) {
    switch (task::stampedTokenVerdict(token, key)) {
        case task::TokenVerdict::Admitted:
            return true;
        case task::TokenVerdict::BadFormat:
            std::printf("token format error\n");
            return false;
        case task::TokenVerdict::BadTime:
            std::printf("token time error\n");
            return false;
        case task::TokenVerdict::BadDigest:
            std::printf("token password error\n");
            return false;
    }
    return false;
}

std::string Hlstask::unauthorizedAnswer() {
    const std::string answer = task::unauthorizedAnswer();
    std::printf("HLS:----------------------------\nHLS:%s\nHLS:----------------------------\n", answer.c_str());
    return answer;
}

bool Hlstask::handleRequest(std::string request, std::string& answer) {
    answer.clear();
    recvBuffer += request;
    // Tested after appending: exactly 65536 gathered bytes are still parsed, one more drops them
    // all.
    if (recvBuffer.size() > kGatherBytes) {
        recvBuffer.clear();
        return false;
    }
    const SnapshotRequest parsed = SnapshotRequest::parse(recvBuffer);
    // Incomplete and malformed text look the same to the caller; both stay in recvBuffer.
    if (parsed.state != SnapshotRequest::State::Complete) return false;
    // Removes just the parsed request, so bytes received behind it stay in the buffer.
    recvBuffer.erase(0, parsed.consumed);

    // Read afresh for each request, so a changed camera login counts from the next one.
    const strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
    // Without a login anyone would pass with empty credentials or a token made from the seconds.
    const bool hasLogin = !camera.strUserName.empty() && !camera.strPassword.empty();
    // The token is tried only after the Basic check has failed, so a request admitted by token has
    // already printed a Basic refusal. Without a login neither check runs and no reason is
    // printed.
    const bool admitted = hasLogin && (checkBasicAuthorization(parsed.authorization, camera.strUserName,
                                                               camera.strPassword) ||
                                       checkStampedToken(parsed.token, camera.strPassword));
    if (admitted) {
        if (m_source)
            m_source(parsed.cameraId, parsed.fileName(), parsed.token, answer);
        else
            HlsServer::getInstance()->getChcheFile(parsed.cameraId, parsed.fileName(), parsed.token, answer);
        // True means the request was dealt with, whatever the source itself returned.
        return true;
    }
    std::printf("HLS: refused, the camera's user is \"%s\"\n", camera.strUserName.c_str());
    answer = unauthorizedAnswer();
    std::fflush(stdout);
    return true;
}

void Hlstask::doit() {
    std::string answer;
    const GatherEnd end = gatherRequest(connfd.get(), std::string(), kReceiveBytes - 1, kGatherBytes,
                                        [&](const std::string& piece) {
                                            handleRequest(piece, answer);
                                            // A non-empty answer ends the gathering, not the
                                            // result of handleRequest.
                                            return !answer.empty();
                                        });
    if (end == GatherEnd::Answered) {
        // A segment is large: every byte goes, but a viewer that stops reading fails the write
        // after the receive time-out instead of holding the worker.
        const std::chrono::milliseconds wait = receiveTimeout(connfd.get());
        // timeval wants whole seconds and the rest in microseconds: 2500 ms becomes 2 s and 500000
        // us.
        timeval sendWait{};
        sendWait.tv_sec = static_cast<time_t>(wait.count() / 1000);
        sendWait.tv_usec = static_cast<suseconds_t>(wait.count() % 1000 * 1000);
        setsockopt(connfd.get(), SOL_SOCKET, SO_SNDTIMEO, &sendWait, sizeof sendWait);
        sendWhole(connfd.get(), answer.data(), answer.size());
    }
    connfd.reset();
}

}  // namespace fwcmd
