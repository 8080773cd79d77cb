/*
 * Runs the polling loop of one camera. A cycle copies the camera record under the list's lock,
 * fetches a picture through the port without that lock, turns it into a JPEG and a grey picture as
 * needed, compares the grey one with an older one and, inside the motion window, passes the JPEG
 * on. The same cycle decides about online and offline from m_lastSeen, which advances only after a
 * picture got through. The frame queue, m_made and m_online are touched by the worker thread alone
 * once it runs, so they need no lock.
 */
#include "app/camera/SnapshotWorker.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "app/base/Log.h"
#include "app/base/String.h"
#include "app/base/System.h"
#include "app/camera/CameraList.h"
#include "app/camera/OnvifService.h"
#include "core/foundation/JpegUtils.h"
#include "core/foundation/ThreadName.h"

namespace {

constexpr int kLockStepMs = 5;
constexpr int64_t kOfflineAfterMs = 90000;
constexpr int64_t kStreamQuietMs = 30000;
constexpr int64_t kCompareAfterMs = 2000;
constexpr int64_t kWindowMs = 5000;
// Limits the height of JPEGs made from raw pictures; pictures that arrive as JPEG keep their size.
constexpr int kMaxRows = 540;

}  // namespace

// The thread starts in the body, when the members run reads have their values. Its name is made
// beforehand and captured by value, so the new thread does not read the record for it.
SnapshotWorker::SnapshotWorker(std::shared_ptr<Camera> camera, CameraList& list, CameraPort port, bool startOnline)
    : m_camera(std::move(camera)), m_list(list), m_port(std::move(port)), m_online(startOnline) {
    // A camera already online counts as seen now, so the offline rule starts afresh.
    if (startOnline) m_lastSeen = System::currentTimeMillis();
    // The engine makes workers under the list's lock, so the id is read safely here.
    m_thread = std::thread([this, name = cameraThreadName(static_cast<uint32_t>(m_camera->id), "snap")] {
        nameThisThread(name);
        run();
    });
}

SnapshotWorker::~SnapshotWorker() {
    running = false;
    // The join lasts as long as the fetch or pause under way, because `running` is looked at
    // between those steps.
    if (m_thread.joinable()) m_thread.join();
}

std::string SnapshotWorker::snapshotUrl(const Camera& camera) {
    if (camera.snapshotPath.isEmpty()) return "";
    std::string url = "http://" + camera.ip_address.str();
    if (camera.snapshot_port != 0) url += ":" + std::to_string(camera.snapshot_port);
    // Decoding comes first, so an "&amp;" that was itself percent-encoded is found too. With port
    // 8080 and path "/snap%3Fa=1&amp;b=2" the URL ends in ":8080/snap?a=1&b=2". No slash is added,
    // so the path must bring its own.
    return url + String::URLdecode(camera.snapshotPath).replace("&amp;", "&").str();
}

// Copies what the cycle needs so that the slow fetch runs without the list's lock. On false `out`
// is not filled.
bool SnapshotWorker::readFields(Fields& out) {
    std::unique_lock<std::recursive_mutex> lock(m_list.getLock(), std::defer_lock);
    while (!lock.try_lock()) {
        if (!running) return false;
        System::sleep(kLockStepMs);
    }
    const Camera& camera = *m_camera;
    out.id = camera.id;
    out.uuid = camera.uuid.str();
    out.username = camera.username.str();
    out.password = camera.password.str();
    out.ip = camera.ip_address.str();
    out.httpPort = camera.http_port;
    out.url = snapshotUrl(camera);
    out.eventMode = camera.eventMode;
    out.allowBasic = camera.allowBasicAuth;
    return true;
}

// On false nothing was written; fetchImageData then leaves m_online as it was and sends no event.
bool SnapshotWorker::writeOnline(int state) {
    std::unique_lock<std::recursive_mutex> lock(m_list.getLock(), std::defer_lock);
    while (!lock.try_lock()) {
        if (!running) return false;
        System::sleep(kLockStepMs);
    }
    m_camera->online = state;
    return true;
}

void SnapshotWorker::run() {
    while (running) {
        const int got = fetchImageData();
        if (!running) break;
        System::sleep(got < 1 ? 2000 : 100);
    }
    // The port fills this buffer through the pointer's address, and the worker frees it here,
    // after its last fetch.
    if (m_snapshotBuffer) {
        Log::d("SnapshotWorker", "JNA_get_snapshot_data stop");
        delete m_snapshotBuffer;
        m_snapshotBuffer = nullptr;
    }
    Log::d("SnapshotWorker", "JNA_get_snapshot_data end");
}

cv::Mat SnapshotWorker::decodeGrey(const unsigned char* jpeg, unsigned long length) {
    ++m_decoded;
    unsigned char* pixels = nullptr;
    unsigned long size = 0;
    int width = 0;
    int height = 0;
    if (!JPGDecode(jpeg, length, &pixels, &size, &width, &height, true, -1, 8)) return {};
    // The grey picture must have one byte per pixel; with any other size the matrix below would
    // read past the pixels or misplace its rows.
    if (size != static_cast<unsigned long>(width) * static_cast<unsigned long>(height)) {
        free(pixels);
        return {};
    }
    // A matrix built over foreign memory does not own it, so the clone makes the copy that
    // outlives the free.
    cv::Mat picture = cv::Mat(height, width, CV_8UC1, pixels).clone();
    free(pixels);
    return picture;
}

// Queues the new picture and compares it with the oldest one once that is more than 2000 ms old.
// With pictures every 100 ms, the one from 0 ms is still kept at 2000 and is compared and removed
// at 2100. After that a cycle compares one pair, with about 21 pictures waiting.
void SnapshotWorker::compare(const cv::Mat& grey, uint64_t number, int64_t now) {
    if (grey.empty()) return;
    m_frames.push_back({grey, now, number});
    if (m_frames.size() < 2) return;
    const Frame oldest = m_frames.front();
    if (now - oldest.time <= kCompareAfterMs) return;
    m_frames.pop_front();
    std::optional<double> share;
    // Numbered pictures: the same picture differs in nothing, and the same pair as last time
    // gives the same share (the picture changes once a second, the worker asks ten times).
    if (oldest.number != 0 && number != 0) {
        if (oldest.number == number)
            share = 0.0;
        else if (oldest.number == m_comparedOlder && number == m_comparedNewer)
            share = m_comparedShare;
        else {
            share = changedShare(oldest.grey, grey);
            m_comparedOlder = oldest.number;
            m_comparedNewer = number;
            m_comparedShare = share;
        }
    } else {
        share = changedShare(oldest.grey, grey);
    }
    if (share && isMotion(*share)) lastMotionTime = now;
}

bool SnapshotWorker::motionBetween(const cv::Mat& older, const cv::Mat& newer) {
    const std::optional<double> share = changedShare(older, newer);
    return share && isMotion(*share);
}

// In a 960 by 540 picture, 518400 pixels, 5184 changed ones give exactly 0.01, which isMotion does
// not count; 5185 do.
std::optional<double> SnapshotWorker::changedShare(const cv::Mat& older, const cv::Mat& newer) {
    if (older.rows != newer.rows || older.cols != newer.cols || newer.empty()) return std::nullopt;
    cv::Mat difference;
    cv::absdiff(older, newer, difference);
    cv::threshold(difference, difference, 60, 255, cv::THRESH_BINARY);
    return static_cast<double>(cv::countNonZero(difference)) / (newer.cols * newer.rows);
}

bool SnapshotWorker::isMotion(double share) {
    printf("urlImageToBitmap  motion image changed: %f \n", share);
    if (share <= 0.01) return false;
    printf("urlImageToBitmap  motion image changed > 0.01: %f \n", share);
    return true;
}

int SnapshotWorker::fetchImageData() {
    Fields fields;
    if (!readFields(fields)) return 0;
    char* data = nullptr;
    int kind = 0;
    int width = 0;
    int height = 0;
    uint64_t number = 0;
    int n = m_port.getSnapshotData(fields.id, fields.url, fields.username, fields.password, fields.allowBasic,
                                   &m_snapshotBuffer, &data, &kind, &width, &height, &number);
    // Stopped during the fetch: the cycle ends without further calls.
    if (!running) return 0;
    const int64_t now = System::currentTimeMillis();
    if (n <= 0 || data == nullptr) {
        // Offline needs both silences. If the stream client last read at second 1000, the camera
        // may go offline from 1030001 ms on, provided its last picture is also more than 90 s old.
        if (m_online && now - m_lastSeen > kOfflineAfterMs) {
            const int64_t streamSeconds = m_port.lastSeenCamera(fields.id);
            if (now - streamSeconds * 1000 > kStreamQuietMs) {
                // The record is written before the event goes out, so a listener that looks the
                // camera up finds the new state.
                if (!writeOnline(0)) return 0;
                m_online = false;
                m_port.cameraOffline(fields.id, m_lastSeen / 1000);
            }
        }
        return 0;
    }
    // The picture the worker had: what it made of it is made once.
    const bool same = number != 0 && number == m_made.number && kind == m_made.kind;
    // Cleared before the new picture is worked on: if encoding fails below, number 0 remains and
    // the next cycle tries again instead of reusing a stale result. A picture numbered 0 is made
    // anew each time.
    if (!same) m_made = Made{};
    const unsigned char* jpeg = reinterpret_cast<const unsigned char*>(data);
    if (kind == 1) {
        if (!same) {
            int targetWidth = width;
            int targetHeight = height;
            if (height > kMaxRows) {
                targetHeight = kMaxRows;
                // The width follows the height's scale: 1920 by 1080 becomes 960 by 540.
                targetWidth = static_cast<int>(std::lround(width * static_cast<double>(kMaxRows) / height));
            }
            ++m_encoded;
            unsigned char* encoded = nullptr;
            unsigned long length = 0;
            if (!imageDataToJPGResize(jpeg, width, height, true, targetWidth, targetHeight, &encoded, &length))
                return 0;  // raw pixels that do not encode are no picture
            m_made.jpeg.assign(reinterpret_cast<const char*>(encoded), length);
            free(encoded);
        }
        jpeg = reinterpret_cast<const unsigned char*>(m_made.jpeg.data());
        // From here on the count is that of the JPEG, not of the raw pixels; newFrame and the
        // return value use it.
        n = static_cast<int>(m_made.jpeg.size());
    }
    if (!same) {
        // A picture that does not decode gives an empty grey one, which compare skips, and it is
        // remembered under its number so that it is not decoded again.
        m_made.grey = decodeGrey(jpeg, static_cast<unsigned long>(n));
        m_made.number = number;
        m_made.kind = kind;
    }
    // Comes before the window check, so the picture that reveals motion is itself handed to
    // detection.
    compare(m_made.grey, number, now);
    if (now - lastMotionTime.load() < kWindowMs)
        m_port.newFrame(fields.id, reinterpret_cast<const char*>(jpeg), n, true);
    if (!m_online) {
        if (!writeOnline(1)) return 0;
        m_online = true;
        // m_lastSeen still holds the previous sighting here, or 0 for a camera this worker has not
        // seen, because it is updated only after this block.
        m_port.cameraOnline(fields.id, m_lastSeen / 1000);
        // The subscription is started on the change to online, so a worker made with startOnline
        // skips it until the camera has been offline. It uses the record's http_port, not the
        // snapshot port.
        if (fields.eventMode == Camera::kEventModeOnvif)
            OnvifService::getInstance()->startPullEvents(fields.id, fields.uuid, fields.ip, fields.httpPort,
                                                         fields.username, fields.password);
    }
    m_lastSeen = now;
    return n;
}
