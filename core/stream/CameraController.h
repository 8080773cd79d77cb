#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/account/HubCameraSettings.h"
#include "core/stream/AudioDetecter.h"
#include "core/stream/AudioEncoder.h"
#include "core/stream/FFmpegEncoder.h"

class AudioController;

// The pipeline of the hub's own camera: its settings (picture size, bitrate, frame rate,
// detection sensitivities, flip, AI threshold), the capture started and stopped through the
// camera device's hooks (CameraDevice), and its three parts: the video adapter, the audio
// adapter with its loudness measure, and the sound detector. The process uses the singleton;
// tests may make their own. Every call is safe from any thread (settings under one lock;
// device hooks are called with it released).
class CameraController : public HubCameraSettings {
public:
    // The singleton, made on first use (which stores the hub camera's password in the
    // account) and never destroyed.
    static CameraController* getInstance();
    // A pipeline with the default settings that plays through `audio` (not owned).
    explicit CameraController(AudioController* audio);
    ~CameraController() override;

    // Starts capture when stopped: picks the hub camera's first video size when none is set,
    // starts the device's video and audio, caps the buffer's congestion requests at the bitrate
    // and stores the hub camera's password in the account. Nothing while running.
    void start();
    // Stops audio, video and both adapters when running; nothing while stopped.
    void stop();
    bool isRunning();

    // The hub camera's settings text (its record's "parameters" JSON): applied through the
    // setters below (HubCameraSettings::applyParameters); the device hears of them at the
    // next start or bitrate update. A text that does not parse leaves every key missing.
    void setParameters(const std::string& parameters) { applyParameters(parameters); }
    // The last text applied.
    std::string getParameters();

    // One encoded access unit from the board into the camera buffer.
    void pushVideoData(const uint8_t* data, unsigned length, int keyFrame, int mainStream);
    // One AAC frame from the board, taken only while no talk-back audio arrives or waits and
    // the camera's audio is on.
    void pushAudioData2(const uint8_t* data, unsigned length);
    // A measured volume for the sound detector.
    void pushAudioVolume(int volume);
    // AudioEncoder::decordFrame.
    bool decordFrame(const uint8_t* in, unsigned length, uint8_t* out, unsigned* outLength, size_t capacity);

    void setVideoDetectionSensitivity(int sensitivity) override;
    void setVideoDetectionSensitivityRatio(int) {}
    void setVideoDetectionDelayTime(int) {}
    void turnOnAudioDetection();
    void turnOffAudioDetection();
    // The detector's sensitivity becomes 10 - `sensitivity`.
    void setAudioDetectionSensitivity(int sensitivity) override;
    void setAudioDetectionSensitivityRatio(int ratio);
    void setAudioDetectionDelayTime(int seconds);
    // Takes a "width:height" text: true when it changed the size; false for the text already
    // in force (nothing stored) or one that does not split into exactly two parts (only the
    // quality stored, the size stays).
    bool selectResolution(const std::string& resolution, int quality) override;
    void selectBitRate(int kbps) override;
    void selectFrameRate(int frameRate) override;
    void turnOffCameraVideo() {}
    void turnOnCameraVideo() {}
    void turnOnCameraAudio() override;
    void turnOffCameraAudio() override;
    void setTorchInNight(bool on);
    void turnOffLEDLight() {}
    bool getLEDLightOnOff() { return false; }
    // Asks the device's encoder for `kbps` kbit/s; 0 restores the configured bitrate (which
    // this never changes). Called by the camera buffer's reader threads.
    void updateBitrate(int kbps);
    // Asks for the configured bitrate times `ratio` when 0.2 < ratio <= 1; nothing otherwise.
    void updateBitrateRatio(float ratio);
    void updateIFrameInterval(int interval);
    bool getVFlip();
    bool setVFlip(bool flip) override;
    int getAIThreshold();
    void setAIThreshold(int threshold) override;
    // The quality given with the last resolution.
    int getVideoQuality();

    int getWidth();
    int getHeight();
    std::string getResolution();
    int getBitRate();
    int getFrameRate();
    int getVideoDetectionSensitivity();
    bool isCameraAudioOn();
    FFmpegEncoder* getFFmpegEncoder() { return m_videoEncoder.get(); }
    AudioDetecter* getAudioDetecter() { return m_detecter.get(); }

    CameraController(const CameraController&) = delete;
    CameraController& operator=(const CameraController&) = delete;

protected:
    void keepParameters(const std::string& parameters) override;

private:
    struct VideoSettings {
        int width, height, frameRate, bitrate, sensitivity;
    };
    VideoSettings videoSettings();
    void storeCameraPassword();

    std::unique_ptr<FFmpegEncoder> m_videoEncoder;
    std::unique_ptr<AudioEncoder> m_audioEncoder;
    std::unique_ptr<AudioDetecter> m_detecter;
    AudioController* m_audio;

    std::mutex m_lock;  // the fields below
    bool m_bRunning = false;
    int m_iWidth = 1280;
    int m_iHeight = 720;
    std::string m_strResolution;
    bool m_bTorchInNight = false;
    int m_iVideoQuality = 0;
    int m_iBitrate = 1024;
    int m_iFrameRate = 10;
    int m_iVideoSensitivity = 7;
    bool m_bCameraAudio = true;
    bool m_bVFlip = false;
    int m_iAIThreshold = 50;
    std::string m_strParameters;
};
