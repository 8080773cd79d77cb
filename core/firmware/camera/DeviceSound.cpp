/*
 * Plays a named sound through an installed player or, when none is set, through the audio
 * controller.
 */
#include "core/firmware/camera/DeviceSound.h"

#include <mutex>
#include <utility>

#include "core/stream/AudioController.h"

namespace {
std::mutex g_mutex;
DeviceSoundPlayer g_player;
}  // namespace

void playDeviceSound(const std::string& name, int count, float interval) {
    DeviceSoundPlayer player;
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        // Copied so the call runs without the lock; a player may then install another one without
        // deadlock.
        player = g_player;
    }
    if (player)
        player(name, count, interval);
    else
        AudioController::getInstance()->playAudioRepeat(name, count, interval);
}

void setDeviceSoundPlayer(DeviceSoundPlayer player) {
    std::lock_guard<std::mutex> guard(g_mutex);
    g_player = std::move(player);
}
