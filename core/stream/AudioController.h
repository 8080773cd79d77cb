#pragma once

#include <string>

#include "core/foundation/LinuxLock.h"

// The hub's audio player. Created on first use and never destroyed; every operation may be
// called from any thread (the state is under the player's lock).
//
// This build has no audio output: named sounds are only marked as playing for their
// given time, and repeated sounds are not played at all.
class AudioController {
public:
    static AudioController* getInstance();

    // The player's tick: a named sound stops once its time has passed.
    void update(float elapsed);
    // Plays the named file from the sound folder `plays` times with `pauseMicros` between
    // plays; the player counts as playing a named sound for `seconds`.
    void playAudioByName(const std::string& name, int plays, int pauseMicros, float seconds);
    // Does nothing in this build.
    void playAudioRepeat(const std::string& name, int repeat, float interval);
    // Whether a named sound is playing.
    bool isPlayingByName();

    // The talk status: 1 a talk is running, 2 it ended, 0 none yet.
    int getCurStatus();
    void setCurStatus(int status);

    AudioController(const AudioController&) = delete;
    AudioController& operator=(const AudioController&) = delete;

private:
    AudioController() = default;

    LinuxLock m_lock;
    bool m_bPlayingByName = false;
    float m_fPlayTimeLeft = 0;
    int m_iCurStatus = 0;
};
