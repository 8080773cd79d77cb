#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the camera engine and its snapshot workers need of the application shell, which
// installs it before the engine is made (app/camera cannot reach the shell). Every
// function is called on a worker's thread without the camera list's lock.
struct CameraPort {
    // One picture of the camera: its byte count (0 for none). *buffer is made on the first
    // call and kept by the caller, who deletes it; *data points into it until the next
    // call. Kind 1: raw pixels, width x height, 4 bytes each; any other kind: a JPEG.
    // `allowBasic`: the owner lets the login go as HTTP Basic over plain HTTP.
    // *picture: the picture's number, where the source numbers them (the stream client's
    // pictures): the same number and kind again mean the same bytes, so the worker reuses
    // what it made of them. 0: not known, always a new picture.
    std::function<int(int cameraId, const std::string& url, const std::string& user, const std::string& password,
                      bool allowBasic, std::vector<char>** buffer, char** data, int* kind, int* width, int* height,
                      uint64_t* picture)>
        getSnapshotData;
    // Seconds at which the hub's stream client of the camera last read; 0 without one.
    std::function<int64_t(int cameraId)> lastSeenCamera;
    // The camera's online and offline events to the cloud service.
    std::function<void(int cameraId, int64_t seconds)> cameraOnline;
    std::function<void(int cameraId, int64_t seconds)> cameraOffline;
    // Queues a JPEG of the camera for detection.
    std::function<void(int cameraId, const char* jpeg, int length, bool checkFaces)> newFrame;
};
