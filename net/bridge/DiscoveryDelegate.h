#pragma once

// Receives discovery, stream-query and camera-event callbacks (implemented by the ONVIF
// service), on the network layer's threads. The texts belong to the network layer and are
// freed when the call returns: copy what you keep. Slot order is fixed.
// The code of the answer to a stream query asked for while another one runs: one runs at a time.
inline constexpr int kCameraStreamsBusy = -3;

class DiscoveryDelegate {
public:
    virtual void onOnvifCameraFound(const char* endpoint, const char* brand, const char* model, const char* host,
                                    int port) = 0;
    virtual void onBandCameraFound(const char* brand, const char* mac, const char* ip, int httpPort,
                                   int isDhcp) = 0;
    // The answer to one Discovery::getCameraStreams: the stream list as JSON text and a code
    // (200 on success; kCameraStreamsBusy, with the text null, while another query runs).
    virtual void onGetCameraStreams(const char* id, const char* ip, const char* json, int code) = 0;
    virtual void onCameraEvent(int cameraId, const char* uuid, const char* utcTime, const char* value,
                               int code) = 0;

protected:
    // Never deleted through this interface.
    ~DiscoveryDelegate() = default;
};
