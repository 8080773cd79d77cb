#pragma once

// Where the hub camera's sound detector reports the start and the end of a sound. The event
// manager of the application implements it and the start root installs it; with none
// installed the reports go nowhere.
class SoundStatusSink {
public:
    virtual ~SoundStatusSink() = default;
    // `sound`: true at the start of a sound, false at its end; `unused` is always false.
    // Called on the audio producer's thread.
    virtual void updateSoundStatus(bool sound, bool unused) = 0;

    // The installed sink, or null. Safe from any thread.
    static SoundStatusSink* current();
    // Installs the process's sink (nullptr removes it); the caller keeps ownership.
    static void install(SoundStatusSink* sink);
};
