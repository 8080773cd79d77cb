#pragma once

#include <optional>
#include <string>
#include <vector>

// The network layer's record of one stream query (the account model's CameraData is
// another type, hence the namespace).
namespace net::onvif {

// One media profile of a camera.
struct CameraStream {
    std::string Token;
    std::string Name;
    std::string VideoEncoding;
    std::string AudioEncoding;
    int Width = 0;
    int Height = 0;
    std::string VideoProtocol;
    int VideoPort = 0;
    std::string VideoPath;
    std::string SnapshotProtocol;
    int SnapshotPort = 0;
    std::string SnapshotPath;
};

struct CameraData {
    std::string Mac;
    std::string Adapter;
    bool IsDHCP = false;
    std::vector<CameraStream> Streams;  // written null when empty
    std::string FailedReason;

    // Compact JSON with the keys in the order of the fields (not sorted).
    std::string toJson() const;
    // The record's JSON, or the text null when there is none.
    static std::string toJson(const std::optional<CameraData>& data);
};

}  // namespace net::onvif
