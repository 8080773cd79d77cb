/*
 * Turns three shapes of JSON, a cloud record and two kinds of discovery report, into a Camera.
 * Each constructor copies its const argument first, since the getters insert absent members as
 * null and need an object they may change. A discovery constructor leaves `id` at 0, which the
 * registry takes as found but not in the account.
 */
#include "app/base/Camera.h"

#include "app/base/JSONArray.h"

// The getters of the wrappers never throw, whatever JSON kind a member holds; a member read
// without a presence test overwrites the default with 0 or the empty text.

Camera::Camera(const JSONObject& record) {
    JSONObject r(record);
    id = r.getInt("id");
    // CameraList::onEventBroadcast casts this hub's own id the same way before comparing the two.
    hub_id = static_cast<uint32_t>(r.getInt("hub_id"));
    name = r.getString("name");
    username = r.getString("username");
    password = r.getString("password");
    ip_address = r.getString("ip_address");
    rtsp_port = r.getInt("rtsp_port");
    http_port = r.getInt("http_port");
    mac_address = r.getString("mac_address");

    // JSON text inside a string, not a nested object.
    JSONObject p(r.getString("parameters"));
    if (p.has("hasPrivateIp") && p.has("privateIp")) privateIp = p.getString("privateIp");
    video_protocol = p.getString("video_protocol");
    snapshot_port = p.getInt("snapshot_port");
    uuid = p.getString("uuid");
    // has() must come before the getter of the same key: getString adds an absent member as null,
    // and has() would then answer true.
    if (p.has("brand")) brand = p.getString("brand");
    hardware = p.getString("hardware");
    if (p.has("video_url")) video_url = p.getString("video_url");
    if (p.has("identity")) identity = p.getString("identity");
    if (p.has("event")) {
        event = p.getString("event");
        if (event == "image") eventMode = kEventModeImage;
    }
    if (p.has("allow_basic_auth")) allowBasicAuth = p.getBoolean("allow_basic_auth");
    if (p.has("videoAddress") && video_url.isEmpty()) video_url = p.getString("videoAddress");
    if (p.has("streams")) {
        // An empty or non-array "streams" gives a null element here, and both paths then read as
        // empty.
        JSONObject first = p.getJSONArray("streams").getJSONObject(0);
        videoPath = first.getString("videoPath");
        snapshotPath = first.getString("snapshotPath");
    } else {
        // Needs video_url settled above: with just a "videoAddress" of "/live", both become
        // "/live".
        videoPath = video_url;
        snapshotPath = p.getString("snapshot_url");
    }
}

Camera::Camera(OnvifDiscovery, const JSONObject& report) {
    JSONObject r(report);
    brand = r.getString("brand");
    hardware = r.getString("model");
    ip_address = r.getString("ip");
    http_port = r.getInt("port");
    uuid = r.getString("urn");
    if (r.has("username")) username = r.getString("username");
    if (r.has("password")) password = r.getString("password");
}

Camera::Camera(VendorDiscovery, const JSONObject& report) {
    JSONObject r(report);
    brand = r.getString("brand");
    mac_address = r.getString("mac");
    ip_address = r.getString("ip");
    http_port = r.getInt("port");
}
