#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

// The hub's audio switchboard: plays named sound files through the camera device's hooks
// (CameraDevice), holds the talk-back audio the owner sends in a bounded queue, and keeps the
// talk-back status. The process uses the singleton; tests may make their own. Every call is
// safe from any thread; device hooks are called with no lock held.
class AudioController {
public:
    // Bytes a queued record holds; longer chunks are split into records of this size.
    static constexpr size_t kRecordBytes = 2048;
    // A push that finds more than this many records queued drops the oldest first.
    static constexpr size_t kMaxQueuedBeforePush = 200;

    // The singleton, made on first use and never destroyed.
    static AudioController* getInstance();
    AudioController() = default;

    // Microphone capture on and off (the device's startAudio / stopAudio).
    void startRecord();
    void stopRecord();
    // Speaker for talk-back: started when no sound file plays; the arguments are unused.
    void startPlay(int, int);
    // Stops the speaker and empties the queue while no sound plays; changes nothing while one does.
    void stopPlay();
    void pausePlay() {}
    void pauseRecord() {}

    // Queues one chunk: talk-back chunks only while no sound file plays (each one starts the
    // speaker), decoded sound-file chunks only while one plays. Chunks over kRecordBytes are split
    // into several records, each queued under the bound above.
    void pushAudioData(std::string_view chunk, bool talkBack);
    // Takes the oldest record: copies it to `out` (room for kRecordBytes) and its length to
    // `*length` when its kind matches `talkBack`, else `*length` is 0; the record is removed
    // either way.
    void getAudioData(uint8_t* out, unsigned* length, bool talkBack);
    void cleanAudioData();
    int getAudioDataSize();

    // Plays the sound file `name` from the sound folder: `count` starts in all, `intervalMicros`
    // slept before each restart, and the player stays busy for at least `seconds`. Replaces a
    // sound that plays.
    void playAudioByName(const std::string& name, int count, int intervalMicros, float seconds);
    // Plays the queued chunks as raw audio when no sound plays.
    void playAudioByData();
    // Ends the sound that plays, if any, and empties the queue.
    void stopAudioPCM();
    // Does nothing.
    void playAudioRepeat(const std::string& name, int repeat, float interval);

    // The tick (seconds since the last one): restarts the sound file while starts are left and
    // stops playing once the starts and the time are used up. May sleep the repeat interval on
    // the caller's thread, holding no lock.
    void update(float elapsed);

    // Whether a sound (file or data) plays.
    bool isPlayingByName();
    bool isPlayingData();
    // Starts of the sound file still to come; -1 freezes the repeat logic.
    int getPlayNum();

    // The talk-back status: 0 none yet, 1 talk-back audio is arriving, 2 it ended.
    int getCurStatus();
    void setCurStatus(int status);

    AudioController(const AudioController&) = delete;
    AudioController& operator=(const AudioController&) = delete;

private:
    struct Record {
        bool talkBack = false;
        int32_t length = 0;
        std::array<uint8_t, kRecordBytes> data{};
    };

    std::string soundPath();

    std::mutex m_lock;  // every field below
    std::deque<Record> m_listAudioData;
    bool m_bPlaying = false;
    int m_iPlayNum = 0;
    int m_iIntervalMicros = 0;
    float m_fTimeLeft = 0;
    std::string m_strName;
    int m_iCurStatus = 0;
    bool m_bPlayingData = false;
};
