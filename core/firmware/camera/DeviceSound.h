#pragma once

#include <functional>
#include <string>

// How the firmware's device threads play their sounds (beep, doorbell): the audio
// controller's playAudioRepeat unless a test installs another player. Any thread.
using DeviceSoundPlayer = std::function<void(const std::string& name, int count, float interval)>;
void playDeviceSound(const std::string& name, int count, float interval);
// Installs `player`; an empty one restores the audio controller.
void setDeviceSoundPlayer(DeviceSoundPlayer player);
