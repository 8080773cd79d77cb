#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/stream/VideoFormat.h"

// The sound detector a camera stream client feeds with its audio packets. Detection
// implements it (AudioDetector, app/detection) and the start root installs the factory;
// tests install a fake or the real one. A client makes, feeds and releases its detector on
// its stream thread only.
class StreamAudioDetector {
public:
    using Factory = std::function<std::unique_ptr<StreamAudioDetector>(uint32_t cameraId)>;
    virtual ~StreamAudioDetector() = default;

    // Opens a decoder for the header's audio codec (`header` in network order, as the
    // writers keep it) with the audio configuration; false when it cannot decode that audio.
    virtual bool open(const t_VideoHeader& header, const std::string& audioConfig) = 0;
    // One audio packet (host order; for AAC the framed payload); nothing when not open.
    virtual void detect(const t_VideoPacket& packet) = 0;

    // A detector for the camera from the installed factory; null when none is installed.
    static std::unique_ptr<StreamAudioDetector> make(uint32_t cameraId);
    // Any thread; null uninstalls.
    static void installFactory(Factory factory);
};
