#include "core/hub/CameraPlatform.h"

#include "core/account/AccountData.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/SystemClock.h"

namespace {
constexpr char kFactoryDefaultScript[] = "/mnt/mtd/DevManager/factory_default.sh";
}

void Factory_Default() {
    AccountData::getInstance()->resetAccountData();
    // A fixed line: nothing from outside reaches the shell.
    Pel::runSystemCommand(kFactoryDefaultScript);
}

void Rotate_Up() {}

void Rotate_Down() {}

void Rotate_Left() {}

void Rotate_Right() {}

void LED_OFF_Blue() {}

int LED_BLINK_Blue(int count, int delayMs) {
    for (int i = 0; i < count; ++i) {
        if (delayMs > 0) SystemClock::current().sleepMicros(static_cast<uint32_t>(delayMs) * 1000u);
    }
    return count;
}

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

void CameraPlatformDevice::startDecodingAudio(const std::string& path) { ::startDecodingAudio(path.c_str()); }
