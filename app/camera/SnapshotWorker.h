#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "app/base/Camera.h"
#include "app/camera/CameraPort.h"

class CameraList;

// Watches one account camera on a thread of its own: takes a picture every 100 ms (2 s
// after a failure), reports the camera online at its first picture and offline after
// more than 90 s without one (while the hub's stream client has not read from it for
// 30 s either), finds motion by comparing greyscale pictures a little over 2 s apart, and
// hands every picture to detection for 5 s after motion or an ONVIF event.
//
// The camera record's fields are read and written under the list's lock, which the
// worker only tries in short steps and gives up once `running` is false: the engine
// destroys workers while holding that lock.
class SnapshotWorker {
public:
    // Starts the thread. `startOnline`: the camera is already known online (a worker that
    // replaces another), so no second online event goes out.
    SnapshotWorker(std::shared_ptr<Camera> camera, CameraList& list, CameraPort port, bool startOnline = false);
    // Clears `running` and joins the thread (it ends within its current cycle).
    ~SnapshotWorker();
    SnapshotWorker(const SnapshotWorker&) = delete;
    SnapshotWorker& operator=(const SnapshotWorker&) = delete;

    // "http://" + address, ":" + snapshot_port unless 0, then the snapshot path
    // URL-decoded with "&amp;" read as "&"; empty without a snapshot path.
    static std::string snapshotUrl(const Camera& camera);
    // Whether `newer` shows motion against `older`: more than 1 % of the pixels differ by
    // more than 60. Pictures of different sizes are never compared (false).
    static bool motionBetween(const cv::Mat& older, const cv::Mat& newer);
    // The share of pixels that differ by more than 60; none for pictures of different sizes.
    static std::optional<double> changedShare(const cv::Mat& older, const cv::Mat& newer);
    // Prints the share as the comparison's line; true when it is motion (above 1 %).
    static bool isMotion(double share);

    // Pictures decoded to grey and raw pictures encoded so far (tests, diagnostics): once
    // per new picture, however often the same one comes.
    int64_t picturesDecoded() const { return m_decoded.load(); }
    int64_t picturesEncoded() const { return m_encoded.load(); }

    std::atomic<bool> running{true};
    // Wall-clock ms of the last motion or ONVIF event; opens the detection window.
    std::atomic<int64_t> lastMotionTime{0};

private:
    struct Fields {
        int id = 0;
        std::string uuid, username, password, ip;
        int httpPort = 80;
        std::string url;
        int eventMode = 0;
        bool allowBasic = false;
    };
    void run();
    // One cycle: the picture's byte count, 0 for none.
    int fetchImageData();
    // The record's fields under the list's lock; false once `running` is false.
    bool readFields(Fields& out);
    // Writes `online` of the record under the lock; false once `running` is false.
    bool writeOnline(int state);
    // A greyscale picture as the comparison keeps it; `number` as the port gave it (0: unknown).
    struct Frame {
        cv::Mat grey;
        int64_t time = 0;
        uint64_t number = 0;
    };
    // The grey picture of a JPEG (empty when it does not decode to its size).
    cv::Mat decodeGrey(const unsigned char* jpeg, unsigned long length);
    void compare(const cv::Mat& grey, uint64_t number, int64_t now);

    std::shared_ptr<Camera> m_camera;
    CameraList& m_list;
    CameraPort m_port;
    // Shared, never changed: an unchanged picture is kept once however often it is listed.
    std::deque<Frame> m_frames;
    // What the worker made of the last picture, reused while the port gives its number again.
    struct Made {
        uint64_t number = 0;  // 0: nothing to reuse
        int kind = 0;
        std::string jpeg;  // the JPEG made of raw pixels (kind 1)
        cv::Mat grey;
    } m_made;
    // The last comparison, by the numbers of its pictures (0 0: none).
    uint64_t m_comparedOlder = 0, m_comparedNewer = 0;
    std::optional<double> m_comparedShare;
    std::atomic<int64_t> m_decoded{0}, m_encoded{0};
    int64_t m_lastSeen = 0;
    bool m_online = false;
    std::vector<char>* m_snapshotBuffer = nullptr;
    std::thread m_thread;
};
