#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/foundation/RtspAddress.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ScratchDir.h"

// A camera for the stream tests: GStreamer's RTSP server on 127.0.0.1 (rtsp_camera.py)
// serving files ffmpeg made for it; its one stream at "/live/main stream", or with
// "--stream PATH=MEDIA" options several streams.
class RtspTestCamera {
public:
    explicit RtspTestCamera(const std::string& media, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv{"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/app/shell/rtsp_camera.py",
                                      "--workdir", m_dir.path().string(), "--media", media};
        argv.insert(argv.end(), extra.begin(), extra.end());
        m_server = std::make_unique<FixtureServer>(argv);
    }
    int port() const { return m_server->port(); }
    // The address of the stream at `path` with the login given (none when `user` is empty).
    std::string url(const std::string& user = "", const std::string& password = "",
                    const std::string& path = "/live/main stream") const {
        RtspAddressParts parts;
        parts.user = user;
        parts.password = password;
        parts.host = "127.0.0.1";
        parts.port = port();
        parts.path = path;
        return buildRtspAddress(parts).value();
    }

private:
    ScratchDir m_dir;
    std::unique_ptr<FixtureServer> m_server;
};
