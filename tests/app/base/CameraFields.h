/*
 * Writes a camera record as one line of name=value pairs, which lets tests compare two records as
 * plain strings.
 */
#pragma once

#include <sstream>
#include <string>

#include "app/base/Camera.h"

// Every field of a camera record on one line, so a failed comparison shows which differ.
inline std::string cameraFields(const Camera& c) {
    std::ostringstream out;
    // Tests treat two records as equal when these texts are equal, so a field added to Camera must
    // be added here too, or a difference in it goes unnoticed. The wrapped texts are written
    // through str().
    out << "isNull=" << c.isNull << " id=" << c.id << " hub_id=" << c.hub_id << " name=" << c.name.str()
        << " username=" << c.username.str() << " password=" << c.password.str() << " uuid=" << c.uuid.str()
        << " brand=" << c.brand.str() << " hardware=" << c.hardware.str() << " mac=" << c.mac_address.str()
        << " ip=" << c.ip_address.str() << " privateIp=" << c.privateIp.str() << " http_port=" << c.http_port
        << " rtsp_port=" << c.rtsp_port << " video_protocol=" << c.video_protocol.str()
        << " videoPath=" << c.videoPath.str() << " video_url=" << c.video_url.str()
        << " snapshot_port=" << c.snapshot_port << " snapshotPath=" << c.snapshotPath.str()
        << " identity=" << c.identity.str() << " event=" << c.event.str() << " eventMode=" << c.eventMode
        << " online=" << c.online << " lastSeen=" << c.lastSeen;
    return out.str();
}
