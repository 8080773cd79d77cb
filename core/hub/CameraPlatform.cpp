/*
 * Answers media calls without driving any device: the start and update functions return fixed
 * values and the stop functions do nothing. CameraPlatformDevice forwards to the free functions of
 * the same names, so both routes give the same answer. initGMSystem records a 1920x1080 picture
 * size in the account data.
 */
#include "core/hub/CameraPlatform.h"

#include "core/account/AccountData.h"
#include "core/account/CameraData.h"

uint32_t WTD_Reboot = 0;

void initGMSystem() {
    AccountData* account = AccountData::getInstance();
    // The size is held twice, in the camera data and in the account's own width and height, so a
    // change here must be made to both.
    account->getCameraData()->setCameraSize(1920, 1080);
    account->setVideoWidth(1920);
    account->setVideoHeight(1080);
}

void releaseGMSystem() {}

// Reduces bit 0x200 to 1 or 0: 0x3FF gives 1, 0x1FF gives 0.
int get_flag_WTD_reboot() { return (WTD_Reboot & 0x200u) != 0 ? 1 : 0; }

int startVideo(int, int, int, int, int) { return 1; }

void stopVideo() {}

int updateVideoBitRate(int, int, int, int, int) { return 1; }

int updateVideoBitRate2(int, int, int, int, int, int) { return 1; }

int startAudio() { return 1; }

void stopAudio() {}

int startPlayAudio() { return 1; }

void stopPlayAudio() {}

int startPlayPCMAudio() {
    // The board would pick its output by the flag; the desktop has none.
    (void)AccountData::getInstance()->getPCMPlayFlag();
    return 0;
}

void stopPlayPCMAudio() {}

void startDecodingAudio(const char*) {}

int CameraPlatformDevice::startVideo(int width, int height, int frameRate, int bitrate, int sensitivity) {
    // The leading :: is needed: without it the name would find this method, which would call
    // itself without end.
    return ::startVideo(width, height, frameRate, bitrate, sensitivity);
}

void CameraPlatformDevice::stopVideo() { ::stopVideo(); }

int CameraPlatformDevice::updateVideoBitRate(int width, int height, int frameRate, int bitrate, int sensitivity) {
    return ::updateVideoBitRate(width, height, frameRate, bitrate, sensitivity);
}

int CameraPlatformDevice::updateVideoBitRate2(int width, int height, int frameRate, int bitrate, int sensitivity,
                                              int keyFrameInterval) {
    return ::updateVideoBitRate2(width, height, frameRate, bitrate, sensitivity, keyFrameInterval);
}

int CameraPlatformDevice::startAudio() { return ::startAudio(); }

void CameraPlatformDevice::stopAudio() { ::stopAudio(); }

int CameraPlatformDevice::startPlayAudio() { return ::startPlayAudio(); }

void CameraPlatformDevice::stopPlayAudio() { ::stopPlayAudio(); }

int CameraPlatformDevice::startPlayPCMAudio() { return ::startPlayPCMAudio(); }

void CameraPlatformDevice::stopPlayPCMAudio() { ::stopPlayPCMAudio(); }

// The pointer is good only during the call, so a decoder that keeps the path must copy it.
void CameraPlatformDevice::startDecodingAudio(const std::string& path) { ::startDecodingAudio(path.c_str()); }
