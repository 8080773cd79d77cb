#pragma once

#include <cstddef>
#include <string>

#include "core/foundation/UniqueFd.h"

namespace fwcmd {

// One connection of the ONVIF port (8080): reads of at most 6143 bytes handed, with this
// connection's own pending text, to PelOnvifServer::onSocketData until it answers; the answer in
// one write, a pause, the close. A silent client is closed after the socket's receive time-out, a
// failed read (not an interruption or a would-block) ends the connection. Its traces name the
// operation, byte counts and status only: requests carry digests and nonces, answers stream
// addresses that can hold the camera password.
//
// Threads: runs on one worker of the ONVIF pool and is touched by no other thread.
class Onviftask {
public:
    static constexpr size_t kReceiveBytes = 6144;        // one read takes at most one less
    static constexpr size_t kGatherBytes = 64 * 1024;    // one request gathered over reads

    struct Settings {
        int closePauseMs = 3000;  // between the answer (or the peer's close) and the close
    };
    static void setSettings(const Settings& settings);
    static Settings settings();

    // Takes the accepted socket; deleting the task closes it if doit has not.
    explicit Onviftask(int conn);
    Onviftask(const Onviftask&) = delete;
    Onviftask& operator=(const Onviftask&) = delete;

    // Serves one request, pauses (SystemClock seam), closes the socket.
    void doit();
    // Hands `request` (one read) to the ONVIF server with this connection's pending text; the
    // answer stays empty while the request is incomplete.
    void handleRequest(std::string request, std::string& answer);

    // The SOAP operation a request text names (the first element inside its Body, prefix cut,
    // only name characters, at most 64), or "-".
    static std::string operationOf(const std::string& request);
    // The status code of an HTTP answer, or "-".
    static std::string statusOf(const std::string& answer);

    std::string recvBuffer;  // left empty: the pending text below is the ONVIF server's form
    UniqueFd connfd;

private:
    std::string m_pending;  // this connection's bytes not yet answered
    Settings m_settings;
};

}  // namespace fwcmd
