#pragma once

#include <string>

// The settings side of the hub camera's pipeline, as the account applies the hub camera's
// record to it. The account declares it so it never includes the pipeline (core/stream
// implements it); tests record the calls. An implementation must be safe from any thread.
class HubCameraSettings {
public:
    virtual ~HubCameraSettings() = default;

    virtual void turnOnCameraAudio() = 0;
    virtual void turnOffCameraAudio() = 0;
    // The audio detector's sensitivity becomes 10 - `sensitivity`.
    virtual void setAudioDetectionSensitivity(int sensitivity) = 0;
    virtual void setVideoDetectionSensitivity(int sensitivity) = 0;
    // Takes a "width:height" text: true when it changed the size; false for the text in
    // force or one that does not split into exactly two parts.
    virtual bool selectResolution(const std::string& resolution, int quality) = 0;
    virtual void selectBitRate(int kbps) = 0;
    virtual void selectFrameRate(int frameRate) = 0;
    // Stores the vertical-flip flag and returns it.
    virtual bool setVFlip(bool flip) = 0;
    virtual void setAIThreshold(int threshold) = 0;

    // Applies a camera record's settings text ("parameters" JSON) through the calls above:
    // audio (only while "is_live" is 1), both detection sensitivities, then the automatic
    // ("video_bandwidth" 0: the first "cameraVideoSizes" entry no taller than 720 lines,
    // 10 fps, the "video_level" bitrate) or the explicit video settings, the flip and the
    // AI threshold. A text that does not parse leaves every key missing. Keeps the text
    // first (keepParameters).
    void applyParameters(const std::string& parameters);

protected:
    // A decimal number from one part of a size text; 0 when it is not one.
    static int sizeNumber(const std::string& text);
    // Called with the text before it is applied; nothing by default.
    virtual void keepParameters(const std::string& /*parameters*/) {}
};
