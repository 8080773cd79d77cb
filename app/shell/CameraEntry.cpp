/*
 * Connects the camera services and the hub to the objects that do the work: the cloud link, the
 * camera registry, the detection cache, the ONVIF service and the stream clients. The functions
 * keep no state here and look up the shared instance on each call. Null texts become empty
 * strings, and a missing hub or client reads as 0. shellCameraPort offers the snapshot, last-seen,
 * notice and frame calls as callbacks over the same code.
 */
#include "app/shell/CameraEntry.h"

#include <exception>
#include <memory>
#include <mutex>

#include "app/base/Camera.h"
#include "app/camera/CameraList.h"
#include "app/camera/OnvifService.h"
#include "app/detection/CacheDB.h"
#include "app/shell/CoreEntry.h"
#include "app/shell/ShellCameraPort.h"
#include "app/shell/SnapshotFetch.h"
#include "core/account/AccountData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/RtspAddress.h"
#include "core/foundation/SystemClock.h"
#include "core/hub/HubContral.h"
#include "core/stream/EncryptVideoClient.h"

namespace {

// Constructing std::string from a null pointer is undefined, so null is mapped to an empty string
// first.
std::string text(const char* borrowed) { return borrowed ? borrowed : ""; }

void sendCameraNotice(int cameraId, long timestamp, bool online) {
    // A start at 1000 and a clock of 1299 give 299, so the notice is dropped; at 1300 it goes out.
    // The notice's own timestamp plays no part in this test.
    if (SystemClock::current().now().tv_sec - serviceStartedTime.load() < kCameraNoticeQuietSeconds) return;
    const std::string name = AccountData::getInstance()->getCameraInfoByID(static_cast<uint32_t>(cameraId)).strName;
    const MYJson::Value event = cameraStatusEvent(cameraId, name, static_cast<int32_t>(timestamp), online);
    AccountData::cloudLink()->sendFrame(FRAME_CMD_EVENT_PRODUCE, FRAME_CMD_REQ, jsonToString(event), FRAME_ENCRYPT_AES,
                                        FRAME_DEST_SERVER, true);
}

}  // namespace

// The id and timestamp stand in both objects, while the two "type" fields differ: a number on the
// event, a text inside pushInfo. For a camera named Door going offline, the push has type "phone"
// and the text "Camera Door is offline now!".
MYJson::Value cameraStatusEvent(int cameraId, const std::string& name, int32_t timestamp, bool online) {
    MYJson::Value push(MYJson::objectValue);
    push["cameraId"] = cameraId;
    push["type"] = online ? "alert" : "phone";
    push["text"] = "Camera " + name + (online ? " is online!" : " is offline now!");
    push["timestamp"] = timestamp;
    MYJson::Value event(MYJson::objectValue);
    event["type"] = 6;
    event["cameraId"] = cameraId;
    event["eventName"] = online ? "online" : "offline";
    event["pushInfo"] = push;
    event["image"] = "";
    event["timestamp"] = timestamp;
    return event;
}

void JNA_camera_online(int cameraId, long timestamp) { sendCameraNotice(cameraId, timestamp, true); }

void JNA_camera_offline(int cameraId, long timestamp) { sendCameraNotice(cameraId, timestamp, false); }

std::string cameraVideoUrl(const Camera& camera) {
    if (camera.video_url.isEmpty()) return {};
    try {
        // Decoding comes before the replacement, so an entity whose ampersand was itself
        // percent-encoded is caught too: "%26amp;" becomes "&amp;" and then "&".
        std::string path = String::URLdecode(camera.video_url).str();
        KZBUtils::replaceParameter(path, "&amp;", "&");
        RtspAddressParts parts;
        parts.scheme = camera.video_protocol.str();
        parts.user = camera.username.str();
        parts.password = camera.password.str();
        parts.host = camera.ip_address.str();
        parts.port = camera.rtsp_port;
        parts.path = path;
        std::string why;
        std::optional<std::string> address = buildRtspAddress(parts, &why);
        if (!address) log("camera %d: no stream address, bad %s", camera.id, why.c_str());
        return address.value_or(std::string());
    } catch (const std::exception&) {
        // A throw while decoding or building ends like a rejected address, so callers have one
        // failure value to check.
        return {};
    }
}

std::string cameraVideoUrl(CameraList& cameras, int cameraId) {
    // The record is copied under the registry's lock and the address is built after its release,
    // so decoding and logging do not hold up other users of the list. A null copy means no camera
    // had the id.
    std::unique_ptr<Camera> copy;
    {
        std::lock_guard<std::recursive_mutex> lock(cameras.getLock());
        for (const std::shared_ptr<Camera>& camera : cameras.getCameras()) {
            if (camera->id != cameraId) continue;
            copy = std::make_unique<Camera>(*camera);
            break;
        }
    }
    return copy ? cameraVideoUrl(*copy) : std::string();
}

std::string Java_getCameraCloudVideoUrl(int cameraId) { return cameraVideoUrl(*CameraList::getInstance(), cameraId); }

std::string Java_get_package_name() { return {}; }

void JNA_new_frame_from_camera(int cameraId, const char* jpeg, int length, bool checkFace) {
    CacheDB::getInstance()->addAIImage(cameraId, jpeg, length, checkFace);
}

long JNA_last_seen_camera(int cameraId) {
    HubContral* hub = AccountData::getInstance()->getHubContral();
    if (!hub) return 0;
    // The shared pointer keeps the client alive while its time is read, even if the hub drops it
    // meanwhile.
    std::shared_ptr<EncryptVideoClient> client = hub->getVideoClient(static_cast<uint32_t>(cameraId));
    return client ? static_cast<long>(client->getLastFrameTime()) : 0;
}

void JNA_start_pull_events(int cameraId, const char* uuid, const char* ip, int port, const char* user,
                           const char* password) {
    OnvifService::getInstance()->startPullEvents(cameraId, text(uuid), text(ip), port, text(user), text(password));
}

void JNA_stop_pull_events(int cameraId, const char* uuid) {
    OnvifService::getInstance()->stopPullEvents(cameraId, text(uuid));
}

int JNA_setIPAddress(const char* ip, int port, const char* user, const char* password, const char* newIp,
                     const char* gateway, int dhcp) {
    // The copies live until the function returns, so the pointers handed to setIPAddress stay
    // valid for the whole call and are never null.
    const std::string copies[] = {text(ip), text(user), text(password), text(newIp), text(gateway)};
    return OnvifService::getInstance()->setIPAddress(copies[0].c_str(), port, copies[1].c_str(), copies[2].c_str(),
                                                     copies[3].c_str(), copies[4].c_str(), dhcp);
}

void Java_setVideoSizeFromCpp(int, int) {}
void Java_camera_timestamp_feed(int, int) {}
void Java_camera_timebar_update() {}
void JNA_camera_play() {}
void JNA_camera_pause() {}
void JNA_camera_previews() {}
void JNA_camera_next() {}
void JNA_camera_timelapse() {}

// The callbacks capture nothing, so the port can be copied and can outlive this call. Its string
// arguments reach the snapshot call as borrowed pointers, and the output pointers pass straight
// through to the caller's variables.
CameraPort shellCameraPort() {
    CameraPort port;
    port.getSnapshotData = [](int cameraId, const std::string& url, const std::string& user,
                              const std::string& password, bool allowBasic, std::vector<char>** buffer, char** data,
                              int* kind, int* width, int* height, uint64_t* picture) {
        return fetchCameraSnapshot(cameraId, url.c_str(), user.c_str(), password.c_str(), allowBasic, buffer, data,
                                   kind, width, height, picture);
    };
    port.lastSeenCamera = [](int cameraId) { return static_cast<int64_t>(JNA_last_seen_camera(cameraId)); };
    port.cameraOnline = [](int cameraId, int64_t seconds) { JNA_camera_online(cameraId, static_cast<long>(seconds)); };
    port.cameraOffline = [](int cameraId, int64_t seconds) {
        JNA_camera_offline(cameraId, static_cast<long>(seconds));
    };
    port.newFrame = [](int cameraId, const char* jpeg, int length, bool checkFaces) {
        JNA_new_frame_from_camera(cameraId, jpeg, length, checkFaces);
    };
    return port;
}
