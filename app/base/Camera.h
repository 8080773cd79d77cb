#pragma once

#include <cstdint>

#include "app/base/JSONObject.h"
#include "app/base/String.h"

// The application layer's record of one IP camera: who it is (cloud id, uuid, MAC address),
// where it is (address and ports), its login, the paths of its video and snapshots, and the
// states the monitoring code keeps on it.
//
// A plain copyable value. The camera registry holds each listed camera as a shared record:
// a listed record is written only under its lock (`online` too, by that camera's snapshot
// worker), and a reader of a listed record's texts holds that lock or reads
// a copy made under it. A record made by a constructor is private to its maker.
class Camera {
public:
    // Tags that pick the discovery constructors.
    struct OnvifDiscovery {};
    struct VendorDiscovery {};
    static constexpr OnvifDiscovery onvifDiscovery{};
    static constexpr VendorDiscovery vendorDiscovery{};

    // Every field at its default.
    Camera() = default;
    // The defaults, marked not found (`isNull`) when `found` is false: what a look-up by id
    // gives when no listed camera has that id.
    explicit Camera(bool found) : isNull(!found) {}
    // From one of the account's camera records as the cloud sends it (an element of
    // CAMERA_LIST, or the "info" of a camera add/edit broadcast), whose "parameters" is JSON
    // text inside a string. Never throws: a member of the wrong JSON kind reads by the
    // wrappers' conversions (a number read as text gives its digits; a text, array or
    // object read as a number gives 0), and a "parameters" that does not parse to an
    // object reads as empty.
    explicit Camera(const JSONObject& record);
    // From an ONVIF discovery report ("urn", "brand", "model", "ip", "port", and "username"
    // and "password" when present). Never throws.
    Camera(OnvifDiscovery, const JSONObject& report);
    // From a vendor discovery report ("brand", "mac", "ip", "port"). Never throws.
    Camera(VendorDiscovery, const JSONObject& report);

    // True only in the not-found record.
    bool isNull = false;
    // The cloud service's id; 0 for a camera known only from discovery.
    int32_t id = 0;
    // The hub the cloud service assigns the camera to.
    uint32_t hub_id = 0;
    String name;
    String username;
    String password;
    // For an ONVIF camera its endpoint reference (urn).
    String uuid;
    String brand;
    String hardware;
    String mac_address;
    String ip_address;
    // The "privateIp" of the cloud record's parameters.
    String privateIp;
    // HTTP and ONVIF port.
    int32_t http_port = 80;
    int32_t rtsp_port = 554;
    // Scheme of the video stream address.
    String video_protocol = "rtsp";
    // Path of the main video stream.
    String videoPath;
    // The stream path as the cloud record gives it.
    String video_url;
    int32_t snapshot_port = 80;
    String snapshotPath;
    // The owner lets the login go to the snapshot address as HTTP Basic over plain HTTP
    // ("allow_basic_auth" of the cloud record's parameters); off by default.
    bool allowBasicAuth = false;
    // "auto": the registry may match this camera by MAC address or uuid.
    String identity = "auto";
    // How motion events are obtained: "image" means from snapshots only.
    String event = "auto";
    // 0: the camera's ONVIF event subscription is used; 2: `event` is "image".
    int32_t eventMode = 0;
    // -1 not yet known, 0 offline, 1 online; written by the camera's snapshot worker.
    int32_t online = -1;
    // Wall-clock milliseconds of the last merge into the listed record.
    int64_t lastSeen = 0;

    static constexpr int32_t kEventModeOnvif = 0;
    static constexpr int32_t kEventModeImage = 2;
};
