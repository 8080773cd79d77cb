#pragma once

// What the snapshot and camera-verification tests share: JPEG pictures of a chosen size, the
// Python snapshot camera (tests/app/shell/snapshot_camera.py), and a hub controller whose
// stream clients hold pictures from real key frames.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "core/account/AccountData.h"
#include "core/foundation/JpegUtils.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/hub/HubContral.h"
#include "core/stream/EncryptVideoClient.h"
#include "tests/core/account/SignInFixture.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/KeyFrames.h"
#include "tests/support/ScratchDir.h"

namespace snapshottest {

// A W x H colour JPEG of gradients (quality 90).
inline std::string jpegOf(int width, int height) {
    cv::Mat rgb(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x * 255 / width), static_cast<uchar>(y * 255 / height),
                                                static_cast<uchar>((x + y) % 256));
    unsigned char* out = nullptr;
    unsigned long length = 0;
    EXPECT_TRUE(imageDataToJPG(rgb.ptr<unsigned char>(), width, height, false, &out, &length));
    std::string bytes(reinterpret_cast<const char*>(out), length);
    std::free(out);
    return bytes;
}

// The size of a JPEG and its components a pixel, decoded whole; 0 x 0 when it does not decode.
struct JpegShape {
    int width = 0, height = 0, components = 0;
    bool operator==(const JpegShape&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const JpegShape& s) {
        return os << s.width << "x" << s.height << "x" << s.components;
    }
};
inline JpegShape shapeOf(const std::string& jpeg) {
    unsigned char* pixels = nullptr;
    unsigned long size = 0;
    JpegShape shape;
    if (!JPGDecode(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &pixels, &size, &shape.width,
                   &shape.height, false, 1, 1))
        return {};
    std::free(pixels);
    shape.components = static_cast<int>(size / (static_cast<unsigned long>(shape.width) * shape.height));
    return shape;
}

// The snapshot camera: serves `jpeg` at /snap.jpg behind the login `auth` asks ("none",
// "basic", "digest").
class SnapshotCamera {
public:
    explicit SnapshotCamera(const std::string& jpeg, const std::string& auth = "none", const std::string& user = "",
                            const std::string& password = "")
        : m_jpegFile(m_dir.write("snap.jpg", jpeg)),
          m_server({"/usr/bin/python3", VELQON_SOURCE_DIR "/tests/app/shell/snapshot_camera.py", "--jpeg", m_jpegFile,
                    "--auth", auth, "--user", user, "--password", password}) {}

    std::string url(const std::string& path = "/snap.jpg") const {
        return "http://127.0.0.1:" + std::to_string(m_server.port()) + path;
    }
    int port() const { return m_server.port(); }
    // Every request so far as (path, the Authorization scheme or "").
    std::vector<std::pair<std::string, std::string>> requests() const {
        MYJson::Value list = jsonFromString(KZBUtils::httpGet(url("/requests"), 5, 5));
        std::vector<std::pair<std::string, std::string>> out;
        for (const MYJson::Value& r : list) out.emplace_back(r["path"].asString(), r["auth"].asString());
        return out;
    }
    // Requests of /snap.jpg so far.
    int snapshotRequests() const {
        int n = 0;
        for (const auto& r : requests()) n += r.first == "/snap.jpg";
        return n;
    }
    // From now on /snap.jpg answers with an HTML page and status 200.
    void breakSnapshots() { KZBUtils::httpGet(url("/control/break"), 5, 5); }

private:
    ScratchDir m_dir;
    std::string m_jpegFile;
    FixtureServer m_server;
};

// The sign-in port that hands out a hub controller of the test's.
class HubPort : public RecordingPort {
public:
    HubContral* hub = nullptr;
    HubContral* hubContral() override { return hub; }
};

// The account on disk with a hub controller; stream clients added by the test hold pictures
// from real key frames.
class WithHubController : public AccountOnDisk {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        AccountData::getInstance()->setSignInPort(&port);
        hub = std::make_unique<HubContral>(*AccountData::getInstance(), nullptr);
        port.hub = hub.get();
    }
    void TearDown() override {
        port.hub = nullptr;
        hub.reset();
        AccountData::getInstance()->setSignInPort(nullptr);
        AccountOnDisk::TearDown();
    }
    // A stream client of the camera in the controller's table, without a picture.
    std::shared_ptr<EncryptVideoClient> addClient(int cameraId) {
        auto client = std::make_shared<EncryptVideoClient>("rtsp://127.0.0.1/none", 0, cameraId, false, false);
        hub->addVideoClient(client);
        return client;
    }
    // The same holding the picture of a W x H key frame (kept 360 rows high).
    std::shared_ptr<EncryptVideoClient> addClientWithPicture(int cameraId, int width, int height) {
        auto client = addClient(cameraId);
        streamtest::feedKeyFrame(*client, streamtest::makeKeyFrame(m_frames.path().string(), width, height, 0), width,
                                 height);
        return client;
    }

    HubPort port;
    std::unique_ptr<HubContral> hub;

private:
    ScratchDir m_frames;
};

}  // namespace snapshottest
