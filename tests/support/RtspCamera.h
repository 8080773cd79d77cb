#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/FixtureServer.h"

// A camera for the stream tests: GStreamer's RTSP server (tests/support/rtspcamera) on
// 127.0.0.1 at a port the system picks. Started with the server's arguments ("--video
// h265", "--audio aac", "--protocols udp", "--user u --password p", "--file x.mkv"...); waits
// for its "READY <url>" line and kills it by its process id when it goes.
class RtspCamera {
public:
    explicit RtspCamera(const std::vector<std::string>& serverArgs = {}) : m_server(argv(serverArgs)) {}

    // rtsp://127.0.0.1:<port>/cam
    const std::string& url() const { return m_server.ready(); }
    // The same with user information put in front of the host (already percent-encoded).
    std::string urlWith(const std::string& userInfo) const {
        return "rtsp://" + userInfo + "@" + url().substr(std::string("rtsp://").size());
    }
    // The camera drops: killed at once.
    void kill() { m_server.kill(); }
    // The camera stalls (its process stopped) and resumes.
    void pause() { m_server.signal(SIGSTOP); }
    void resume() { m_server.signal(SIGCONT); }

private:
    static std::vector<std::string> argv(const std::vector<std::string>& serverArgs) {
        std::vector<std::string> all{"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/support/rtspcamera/rtsp_camera.py"};
        all.insert(all.end(), serverArgs.begin(), serverArgs.end());
        return all;
    }

    FixtureServer m_server;
};
