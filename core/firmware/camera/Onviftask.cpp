/*
 * Serves one ONVIF connection from first read to close. doit gathers bytes from the socket and
 * passes each piece to handleRequest, which hands it with m_pending to the process-wide server;
 * the first non-empty answer ends the gathering and is sent. The settings are shared by the
 * process and copied once per task under a mutex, so a later setSettings affects only tasks built
 * after it. operationOf and statusOf only feed the traces.
 */
#include "core/firmware/camera/Onviftask.h"

#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <mutex>

#include "core/firmware/camera/RequestGathering.h"
#include "core/firmware/onvif/PelOnvifServer.h"
#include "core/foundation/SystemClock.h"

namespace fwcmd {

namespace {

constexpr char kDashes[] = "-----------------------------------------\n";
constexpr size_t kOperationChars = 64;

std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}
Onviftask::Settings& sharedSettings() {
    static Onviftask::Settings settings;
    return settings;
}

bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

}  // namespace

void Onviftask::setSettings(const Settings& settings) {
    std::lock_guard<std::mutex> guard(settingsMutex());
    sharedSettings() = settings;
}

Onviftask::Settings Onviftask::settings() {
    std::lock_guard<std::mutex> guard(settingsMutex());
    return sharedSettings();
}

Onviftask::Onviftask(int conn) : connfd(conn), m_settings(settings()) {}

std::string Onviftask::operationOf(const std::string& request) {
    size_t body = request.find(":Body");
    if (body == std::string::npos) body = request.find("<Body");
    if (body == std::string::npos) return "-";
    // The search begins past the Body match: in "<s:Body><t:GetProfiles/>" the next '<' opens
    // t:GetProfiles, which gives "GetProfiles".
    for (size_t at = request.find('<', body + 1); at != std::string::npos; at = request.find('<', at + 1)) {
        if (at + 1 >= request.size()) break;
        const char next = request[at + 1];
        // Closing tags, comments and processing instructions are stepped over, since none of them
        // names an operation.
        if (next == '/' || next == '!' || next == '?') continue;
        size_t end = at + 1;
        while (end < request.size() && (nameChar(request[end]) || request[end] == ':')) ++end;
        std::string name = request.substr(at + 1, end - at - 1);
        const size_t colon = name.rfind(':');
        if (colon != std::string::npos) name.erase(0, colon + 1);
        if (name.empty()) return "-";
        return name.substr(0, kOperationChars);
    }
    return "-";
}

std::string Onviftask::statusOf(const std::string& answer) {
    const size_t space = answer.find(' ');
    // Three characters must follow the first space: in "HTTP/1.1 200 OK" it is at 8, so at least
    // 12 characters are needed and 9 to 11 are read.
    if (space == std::string::npos || space + 4 > answer.size()) return "-";
    const std::string code = answer.substr(space + 1, 3);
    for (char c : code)
        if (c < '0' || c > '9') return "-";
    return code;
}

void Onviftask::handleRequest(std::string request, std::string& answer) {
    // Pending and new text are searched together, so a name split over two reads is still found.
    const std::string operation = operationOf(m_pending + request);
    std::printf("%sREQ:%zu bytes, %zu pending, operation %s\n%s", kDashes, request.size(), m_pending.size(),
                operation.c_str(), kDashes);
    answer = Pel::PelOnvifServer::getInstance()->onSocketData(m_pending, request);
    std::printf("%sRES:%zu bytes, status %s\n%s", kDashes, answer.size(), statusOf(answer).c_str(), kDashes);
    std::fflush(stdout);
}

void Onviftask::doit() {
    std::string answer;
    const GatherEnd end =
        gatherRequest(connfd.get(), std::string(), kReceiveBytes - 1, kGatherBytes, [&](const std::string& piece) {
            std::printf("Onviftask[%d] read %zu bytes\n", connfd.get(), piece.size());
            handleRequest(piece, answer);
            return !answer.empty();
        });
    // One write; a short one ends the connection like a whole one.
    if (end == GatherEnd::Answered) ::send(connfd.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    // The pause follows every kind of end, not just an answer, and holds this thread throughout:
    // 3000 ms is 3,000,000 microseconds.
    SystemClock::current().sleepMicros(static_cast<uint32_t>(m_settings.closePauseMs) * 1000u);
    connfd.reset();
}

}  // namespace fwcmd
