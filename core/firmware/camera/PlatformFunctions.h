#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The C entry points a camera's media platform (encoder, audio driver, motion detector,
// sound-wave decoder) calls on its own threads, under the platform's names, misspellings
// included. Nothing in the hub calls them. Upward calls go through PlatformEvents and
// FacePictureSink; with none installed they go nowhere.
extern "C" {
void videoDetecteVlaue(int type);
void videoDetecteVlaueOnlyEvent(int type);
int videoYUVData(int width, int height, unsigned char* luma);
void pushPCMAudioData(unsigned char* data, int length);
int pushSnapshotData(unsigned char* data, int length);
int pushMotionSnapshotData(unsigned char* data, int length);
void pushFaceSnapshotData(unsigned char* data, int length);
void setNightVision(int value);
int getightVision();

// The recording-audio queue: at most 51 chunks; a push onto 51 empties it (the new chunk
// dropped too). Chunks longer than recordingChunkCap() are dropped and logged, so a get
// never writes more than the cap into `out`.
void pushRecordingAudio(unsigned char* data, int length);
// Moves the oldest chunk into `out` and returns its length; 0, nothing written, when empty.
int getRecordingAudioData(unsigned char* out);
void cleanRecordingList();

// "name\npassword" from the sound-wave decoder, split at the last line feed.
void soundWaveSuccess(unsigned char* data, int length);
void disMotionByTime(int seconds);
void startGetSnapshot();
void endGetSnapshot();
int checkFaceType();
// Counts failed creations; from the 201st on each call reports to the cloud service.
void handlerCreateFailed();

void set_motion_x(int value);
void set_motion_y(int value);
void set_motion_x_en(int value);
void set_motion_y_en(int value);
int get_motion_x();
int get_motion_y();
int get_motion_x_en();
int get_motion_y_en();

// Stubs of the platform's own audio and video services.
void pushVideoData(unsigned char* data, int length, int a, int b);
void pushAudioVolume(unsigned char* data, int length);
void pushAudioData(unsigned char* data, int length);
void getPlayAudioData(unsigned char* a, unsigned char* b, int length);
int startPCMAudioPlay(int unused);
void stopPCMAudioPlay();
int startAudioPlay(int unused);
void stopAudioPlay();
int startAudioRecord();
void stopAudioRecord();
void initAdvance();
void stopencodeh264Video();
void sample_get_snapshot();
void getMotionSnapshot(int a, int b);
void updateGetPic(bool on);
}

namespace platform {

// The longest recording chunk kept (the audio controller's entry size by default).
constexpr size_t kDefaultRecordingChunkCap = 2048;
size_t recordingChunkCap();
void setRecordingChunkCap(size_t bytes);
size_t recordingQueueSize();

// The snapshot request count, 0..2.
int snapshotRequests();

// Splits sound-wave data at its last line feed. False (outputs untouched) with no line
// feed or only one at the first byte.
bool splitSoundWave(const unsigned char* data, size_t length, std::string& name, std::string& password);
// Who receives the sound-wave credentials; by default AccountData::scanSuccess. nullptr
// restores the default.
using CredentialReceiver = std::function<void(const std::string& name, const std::string& password)>;
void setCredentialReceiver(CredentialReceiver receiver);

// Tests only: forget the failed creations counted so far.
void resetHandlerCreateFailedCount();

}  // namespace platform
