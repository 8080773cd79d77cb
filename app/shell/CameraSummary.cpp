/*
 * Builds what the local page shows for one camera. The JSON builder calls the two text builders
 * for the name and video address, so a change in either reaches the page's object too.
 */
#include "app/shell/CameraSummary.h"

#include <string>

String cameraDisplayName(const Camera& camera) {
    if (camera.name.isNotEmpty()) return camera.name + " / " + camera.ip_address;
    String joined;
    for (const String& part : {camera.brand.toUpperCase(), camera.hardware.toUpperCase(), camera.ip_address}) {
        if (part.isEmpty()) continue;
        if (joined.isNotEmpty()) joined.append(" / ");
        joined.append(part);
    }
    return joined.isEmpty() ? String("Unknown") : joined;
}

String cameraVideoUrl(const Camera& camera) {
    if (camera.videoPath.isEmpty()) return "";
    String url = camera.video_protocol + "://";
    if (camera.username.isNotEmpty()) url.append(camera.username + ":" + camera.password + "@");
    url.append(camera.ip_address);
    // Port 0 means none is set, which leaves the choice to the protocol's default.
    if (camera.rtsp_port != 0) url.append(":" + String(std::to_string(camera.rtsp_port)));
    // No separator is added, so the path must bring its own leading slash.
    url.append(String::URLdecode(camera.videoPath).replace("&amp;", "&"));
    return url;
}

JSONObject cameraSummary(const Camera& camera, const String& hubName, bool withOnline) {
    JSONObject summary;
    summary.put("id", String(std::to_string(camera.id)) + "_" + camera.ip_address);
    summary.put("camera_id", camera.id);
    summary.put("hub_id", 0);
    summary.put("hub_name", hubName);
    summary.put("uuid", camera.uuid);
    summary.put("mac", camera.mac_address);
    summary.put("username", camera.username);
    summary.put("password", camera.password);
    summary.put("brand", camera.brand);
    summary.put("model", camera.hardware);
    summary.put("ip_address", camera.ip_address);
    summary.put("port", camera.http_port);
    summary.put("name", cameraDisplayName(camera));
    summary.put("video_url", cameraVideoUrl(camera));
    if (withOnline) summary.put("is_online", camera.online == 1 ? 1 : 0);
    return summary;
}
