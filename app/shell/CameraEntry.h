#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "core/foundation/JsonText.h"

class Camera;
class CameraList;

// The entry functions that the camera services (snapshot workers, camera-list monitors and
// listeners) and the hub controller call: online and offline notices, stream addresses,
// snapshots for detection, the last packet seen and the ONVIF event subscriptions. Each
// runs synchronously on its caller's thread and holds no lock of its own; `const char*`
// arguments stay the caller's.

// Seconds after a core start during which no camera online or offline notice is sent.
constexpr time_t kCameraNoticeQuietSeconds = 300;

// The camera status event (type 6) with its push notice, as the cloud service reads it:
// "alert" and "Camera <name> is online!" when `online`, else "phone" and "Camera <name> is
// offline now!"; `timestamp` in both objects. Pure.
MYJson::Value cameraStatusEvent(int cameraId, const std::string& name, int32_t timestamp, bool online);

// The camera came online (its first snapshot, or the first after an offline notice) or went
// offline: unless fewer than 300 s have passed since the core start (serviceStartedTime, on
// the clock seam), sends the status event as frame 0x41, AES, to the cloud server. The name
// is the account's record's, empty for a camera the account does not hold. A frame the
// cloud link refuses is lost.
extern "C" void JNA_camera_online(int cameraId, long timestamp);
extern "C" void JNA_camera_offline(int cameraId, long timestamp);

// The stream address of a camera record: its scheme, its credentials (percent-encoded) when
// it has a user name, its address, its port unless 0, and its video_url URL-decoded with
// each "&amp;" made "&" (buildRtspAddress). Empty without a video_url, or when the address
// cannot be built safely (a bad host, a control character). Pure.
std::string cameraVideoUrl(const Camera& camera);
// The stream address of the first camera of `cameras` with that id, copied under the
// registry's lock; empty when there is none.
std::string cameraVideoUrl(CameraList& cameras, int cameraId);
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
// cameraVideoUrl over the process's camera registry. The hub controller opens streams with
// it, for play requests and cloud recording; core thread.
extern "C" std::string Java_getCameraCloudVideoUrl(int cameraId);
// Always empty. No caller.
extern "C" std::string Java_get_package_name();
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// Queues a snapshot for detection (CacheDB::addAIImage, which copies the bytes).
extern "C" void JNA_new_frame_from_camera(int cameraId, const char* jpeg, int length, bool checkFace);
// Seconds since 1970 of the last packet the camera's stream client read; 0 without a hub
// controller, without a client for the camera, or before its first packet.
extern "C" long JNA_last_seen_camera(int cameraId);
// The camera's ONVIF event subscription (OnvifService), the texts copied; null reads as "".
extern "C" void JNA_start_pull_events(int cameraId, const char* uuid, const char* ip, int port, const char* user,
                                      const char* password);
extern "C" void JNA_stop_pull_events(int cameraId, const char* uuid);
// Asks a camera over ONVIF to change its network address; the network layer's code
// unchanged. Null texts read as "". No caller.
extern "C" int JNA_setIPAddress(const char* ip, int port, const char* user, const char* password, const char* newIp,
                                const char* gateway, int dhcp);

// Entry points of the application's player; only JNA_camera_stop acts (RTSPPlayer.cpp: it ends the
// player a global slot may hold, which nothing fills). The rest have no behaviour.
extern "C" void Java_setVideoSizeFromCpp(int width, int height);
extern "C" void Java_camera_timestamp_feed(int, int seconds);
extern "C" void Java_camera_timebar_update();
extern "C" void JNA_camera_play();
extern "C" void JNA_camera_pause();
extern "C" void JNA_camera_previews();
extern "C" void JNA_camera_next();
extern "C" void JNA_camera_timelapse();
extern "C" void JNA_camera_stop();
