#include "core/hub/CameraPlatform.h"

#include <utility>

#include "core/account/AccountData.h"
#include "core/account/CameraData.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/SystemClock.h"

bool LED_State_Blue = false;
uint32_t WTD_Reboot = 0;

namespace {
int32_t g_turnX = 0;
int32_t g_turnY = 0;
// Only the board's firmware sets a motion-turn mode.
int32_t g_motionTurn = 0;

std::string& scriptPath() {
    static std::string path = "/mnt/mtd/DevManager/factory_default.sh";
    return path;
}

void rotate() {
    set_turn_x_en(0);
    set_turn_y_en(0);
    const int32_t mode = get_motion_turn();
    if (mode == 1) set_turn_x_en(1);
    if (mode == 2) set_turn_y_en(1);
}
}  // namespace

void initGMSystem() {
    AccountData* account = AccountData::getInstance();
    account->getCameraData()->setCameraSize(1920, 1080);
    account->setVideoWidth(1920);
    account->setVideoHeight(1080);
}

void releaseGMSystem() {}

int get_flag_WTD_reboot() { return (WTD_Reboot & 0x200u) != 0 ? 1 : 0; }

void resetAccount() { AccountData::getInstance()->resetAccountData(); }

void setFactoryDefaultScript(std::string path) { scriptPath() = std::move(path); }

std::string factoryDefaultScript() { return scriptPath(); }

void Factory_Default() {
    resetAccount();
    // Run without a shell, so a path with spaces or quotes stays one path; its output
    // and exit status do not matter, and a missing script only fails to start.
    const std::string path = scriptPath();
    if (!path.empty()) Pel::runProgram({path});
}

void set_turn_x_en(int32_t value) { g_turnX = value; }
void set_turn_y_en(int32_t value) { g_turnY = value; }
int32_t get_turn_x_en() { return g_turnX; }
int32_t get_turn_y_en() { return g_turnY; }
int32_t get_motion_turn() { return g_motionTurn; }

void Rotate_Up() { rotate(); }
void Rotate_Down() { rotate(); }
void Rotate_Left() { rotate(); }
void Rotate_Right() { rotate(); }
void Motor0_Stop() {}
void Motor1_Stop() {}

int delayms(int ms) {
    if (ms < 0) return -1;
    SystemClock::current().sleepMicros(static_cast<uint32_t>(ms) * 1000u);
    return 0;
}

void LED_ON_Blue() { LED_State_Blue = true; }
void LED_OFF_Blue() { LED_State_Blue = false; }

void LED_TOGGLE_Blue() {
    if (LED_State_Blue)
        LED_OFF_Blue();
    else
        LED_ON_Blue();
}

int LED_BLINK_Blue(int count, int delayMs) {
    if (count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        LED_TOGGLE_Blue();
        delayms(delayMs);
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
