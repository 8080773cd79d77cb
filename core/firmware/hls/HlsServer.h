#pragma once

// The HLS live-stream server, which the hub keeps idle. Created on first use and never
// destroyed. Core thread only.
class HlsServer {
public:
    static HlsServer* getInstance();

    // Stops serving after 60 s without a request; returns at once while no camera is
    // served, which in the hub is always the case.
    void autoStop();
    // Stops serving now; returns at once while no camera is served (always, in the hub).
    void stopWork();

    HlsServer(const HlsServer&) = delete;
    HlsServer& operator=(const HlsServer&) = delete;

private:
    HlsServer() = default;

    bool m_bServing = false;
};
