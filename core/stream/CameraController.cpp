/*
 * Holds the camera settings under one lock and drives the device, the audio player and the two
 * adapters from copies of them. The setters mostly just store a value; start() and the update
 * calls take a snapshot, release the lock and then call out. Encoded video goes straight to the
 * video adapter, while audio passes a talk-back check first. Volumes measured by the audio adapter
 * come back through a callback and end in the detector.
 */
#include "core/stream/CameraController.h"

#include "core/account/AccountData.h"
#include "core/account/CameraData.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/stream/AudioController.h"
#include "core/stream/CameraDevice.h"
#include "core/stream/CameraServer.h"

namespace {

constexpr int kH264Codec = 28;

}  // namespace

CameraController* CameraController::getInstance() {
    // The language runs this initialiser once even when several threads arrive together, so the
    // password is stored before any caller gets the pointer.
    static CameraController* instance = [] {
        auto* controller = new CameraController(AudioController::getInstance());
        controller->storeCameraPassword();
        return controller;
    }();
    return instance;
}

// The volume callback reaches m_detecter, which is built after the audio encoder, so the encoder
// must not call it before this constructor is done.
CameraController::CameraController(AudioController* audio)
    : m_videoEncoder(std::make_unique<FFmpegEncoder>(kH264Codec)),
      m_audioEncoder(std::make_unique<AudioEncoder>(audio, [this](int volume) { pushAudioVolume(volume); })),
      m_detecter(std::make_unique<AudioDetecter>(1)),
      m_audio(audio) {
    // Readers are told 8000 Hz, mono through kCameraAudioConfig, so these values and that table
    // must change together.
    m_audioEncoder->initEncoder(8000, 1);
}

CameraController::~CameraController() { log("delete videoEncoder"); }

// The account's locks are taken outside the pipeline's own lock.
void CameraController::storeCameraPassword() {
    AccountData* account = AccountData::getInstance();
    // Reads the password from the camera info and writes it back as the account's camera password,
    // so a changed one is picked up at the next start().
    account->setCameraPassword(account->getCameraInfoPassword());
}

// Copies all five values in one hold of the lock, so a width is never paired with the height of
// another resolution. m_lock is not recursive: code that already holds it must read the fields
// directly.
CameraController::VideoSettings CameraController::videoSettings() {
    std::lock_guard<std::mutex> lock(m_lock);
    return {m_iWidth, m_iHeight, m_iFrameRate, m_iBitrate, m_iVideoSensitivity};
}

void CameraController::start() {
    bool noSize;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bRunning) return;
        // The size starts as 1280 by 720, so it is zero only after a resolution text whose numbers
        // came out as 0.
        noSize = m_iWidth == 0 || m_iHeight == 0;
    }
    // Runs with the lock released, because selectResolution() takes m_lock itself and the account
    // has locks of its own.
    if (noSize) {
        const std::vector<std::string> sizes = AccountData::getInstance()->getCameraData()->getCameraVideoSizes();
        selectResolution(sizes.empty() ? std::string() : sizes.front(), 0);
    }
    VideoSettings video;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Checked again because two threads can both pass the first check while the lock is
        // released; the one that sets the flag here goes on, the other returns.
        if (m_bRunning) return;
        m_bRunning = true;
        video = {m_iWidth, m_iHeight, m_iFrameRate, m_iBitrate, m_iVideoSensitivity};
    }
    m_videoEncoder->SetupVideo("", video.width, video.height, video.frameRate, 0, video.bitrate);
    // selectBitRate() leaves this cap alone, so a bitrate chosen while running reaches it at the
    // next start().
    CameraServer::_remoteBitrate = video.bitrate;
    if (CameraDevice* device = CameraDevice::current())
        device->startVideo(video.width, video.height, video.frameRate, video.bitrate, video.sensitivity);
    m_audio->startRecord();
    m_audio->startPlay(0, 0);
    m_audioEncoder->start();
    m_videoEncoder->start();
    storeCameraPassword();
}

void CameraController::stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_bRunning) return;
        // Changing the flag under the lock lets one of several concurrent callers do the teardown;
        // the slow calls then run unlocked.
        m_bRunning = false;
    }
    log("CameraController::stop start");
    // The sources of sound and picture stop before the adapters that take their frames.
    m_audio->stopPlay();
    m_audio->stopRecord();
    if (CameraDevice* device = CameraDevice::current()) device->stopVideo();
    m_audioEncoder->stopRun();
    m_videoEncoder->stopRun();
    log("CameraController::stop end");
}

bool CameraController::isRunning() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bRunning;
}

void CameraController::keepParameters(const std::string& parameters) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_strParameters = parameters;
}

std::string CameraController::getParameters() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_strParameters;
}

void CameraController::pushVideoData(const uint8_t* data, unsigned length, int keyFrame, int mainStream) {
    m_videoEncoder->pushFrame(data, length, keyFrame, mainStream);
}

void CameraController::pushAudioData2(const uint8_t* data, unsigned length) {
    // Talk-back audio arriving or still queued: the microphone would hear the speaker.
    if (m_audio->getCurStatus() == 1 || m_audio->getAudioDataSize() != 0 || !isCameraAudioOn()) return;
    m_audioEncoder->pushFrame(data, length);
}

void CameraController::pushAudioVolume(int volume) { m_detecter->detect(volume); }

bool CameraController::decordFrame(const uint8_t* in, unsigned length, uint8_t* out, unsigned* outLength,
                                   size_t capacity) {
    return m_audioEncoder->decordFrame(in, length, out, outLength, capacity);
}

void CameraController::setVideoDetectionSensitivity(int sensitivity) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_iVideoSensitivity = sensitivity;
}

// The detector calls go without m_lock, which guards only the plain settings; the pointer itself
// is set once in the constructor.
void CameraController::turnOnAudioDetection() { m_detecter->turnOnDetection(); }

void CameraController::turnOffAudioDetection() { m_detecter->turnOffDetection(); }

// Turns the scale round: 7 becomes 3 and 10 becomes 0. Nothing is clamped here, so 12 would pass
// on -2.
void CameraController::setAudioDetectionSensitivity(int sensitivity) { m_detecter->setSensitivity(10 - sensitivity); }

void CameraController::setAudioDetectionSensitivityRatio(int ratio) { m_detecter->setSensitivityRatio(ratio); }

void CameraController::setAudioDetectionDelayTime(int seconds) { m_detecter->setDelayTime(seconds); }

bool CameraController::selectResolution(const std::string& resolution, int quality) {
    log("selectResolution: resolution :%s", resolution.c_str());
    std::lock_guard<std::mutex> lock(m_lock);
    // m_strResolution starts empty although the size has defaults, so a first "1280:720" is still
    // taken and returns true.
    if (resolution == m_strResolution) return false;
    m_iVideoQuality = quality;
    const std::vector<std::string> parts = KZBUtils::split(resolution, ":");
    if (parts.size() != 2) return false;
    m_iWidth = sizeNumber(parts[0]);
    m_iHeight = sizeNumber(parts[1]);
    m_strResolution = resolution;
    return true;
}

void CameraController::selectBitRate(int kbps) {
    log("CameraController::selectBitRate:%d", kbps);
    std::lock_guard<std::mutex> lock(m_lock);
    // Only stored; updateBitrate(0) brings it to a running device.
    m_iBitrate = kbps;
}

void CameraController::selectFrameRate(int frameRate) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_iFrameRate = frameRate;
}

void CameraController::turnOnCameraAudio() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bCameraAudio = true;
}

void CameraController::turnOffCameraAudio() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bCameraAudio = false;
}

void CameraController::setTorchInNight(bool on) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bTorchInNight = on;
}

void CameraController::updateBitrate(int kbps) {
    // The device call takes the whole set of values, so a size or frame rate selected since the
    // start goes out with the bitrate.
    const VideoSettings video = videoSettings();
    if (CameraDevice* device = CameraDevice::current())
        device->updateVideoBitRate(video.width, video.height, video.frameRate, kbps == 0 ? video.bitrate : kbps,
                                   video.sensitivity);
}

void CameraController::updateBitrateRatio(float ratio) {
    // Written as a negated range so that NaN is refused too, since every comparison with it is
    // false. 0.2f itself is refused.
    if (!(ratio > 0.2f && ratio <= 1.0f)) return;
    const VideoSettings video = videoSettings();
    // The fraction is cut off: 1024 at a ratio of 0.3 gives 307.
    const int bitrate = static_cast<int>(static_cast<float>(video.bitrate) * ratio);
    log("updateBitrateRatio : %f  bitrate:%d", static_cast<double>(ratio), video.bitrate);
    if (CameraDevice* device = CameraDevice::current())
        device->updateVideoBitRate(video.width, video.height, video.frameRate, bitrate, video.sensitivity);
}

// The request carries the configured bitrate, not one lowered earlier through
// updateBitrateRatio().
void CameraController::updateIFrameInterval(int interval) {
    const VideoSettings video = videoSettings();
    if (CameraDevice* device = CameraDevice::current())
        device->updateVideoBitRate2(video.width, video.height, video.frameRate, video.bitrate, video.sensitivity,
                                    interval);
}

bool CameraController::getVFlip() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bVFlip;
}

bool CameraController::setVFlip(bool flip) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bVFlip = flip;
    // The result is the value now in force, not a success flag: setVFlip(false) returns false.
    return m_bVFlip;
}

int CameraController::getVideoQuality() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_iVideoQuality;
}

int CameraController::getAIThreshold() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_iAIThreshold;
}

void CameraController::setAIThreshold(int threshold) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_iAIThreshold = threshold;
}

// Each getter takes its own snapshot, so a width and a height read by two calls can come from
// different resolutions.
int CameraController::getWidth() { return videoSettings().width; }
int CameraController::getHeight() { return videoSettings().height; }
int CameraController::getBitRate() { return videoSettings().bitrate; }
int CameraController::getFrameRate() { return videoSettings().frameRate; }
int CameraController::getVideoDetectionSensitivity() { return videoSettings().sensitivity; }

std::string CameraController::getResolution() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_strResolution;
}

bool CameraController::isCameraAudioOn() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bCameraAudio;
}
