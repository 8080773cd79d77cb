// A snapshot worker over the shell's entry functions against the snapshot camera: its
// pictures come through JNA_get_snapshot_data with the camera's login, and the record goes
// online.
#include "app/shell/ShellCameraPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "app/base/Hub.h"
#include "app/camera/CameraList.h"
#include "app/camera/SnapshotWorker.h"
#include "tests/app/shell/SnapshotFixture.h"
#include "tests/support/Eventually.h"

namespace {

using snapshottest::jpegOf;
using snapshottest::SnapshotCamera;

class ShellCameraPortTest : public snapshottest::WithHubController {};

TEST_F(ShellCameraPortTest, WorkerFetchesTheSnapshotUrlWithTheLoginAndGoesOnline) {
    SnapshotCamera snapshots(jpegOf(320, 240), "basic", "admin", "secret");
    Hub hub;
    CameraList list(hub);
    Camera camera;
    camera.id = 41;
    camera.ip_address = "127.0.0.1";
    camera.snapshot_port = snapshots.port();
    camera.snapshotPath = "/snap.jpg";
    camera.username = "admin";
    camera.password = "secret";
    camera.eventMode = Camera::kEventModeImage;
    // A camera that speaks Basic only, which its owner allowed over plain HTTP.
    camera.allowBasicAuth = true;
    ASSERT_TRUE(list.addCamera(camera));
    auto worker = std::make_unique<SnapshotWorker>(list.getCameras().front(), list, shellCameraPort());

    const bool online = eventually(
        [&] {
            std::lock_guard<std::recursive_mutex> guard(list.getLock());
            return list.getCameras().front()->online == 1;
        },
        20);
    worker.reset();
    EXPECT_TRUE(online);
    const auto requests = snapshots.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), (std::pair<std::string, std::string>{"/snap.jpg", "Basic"}));
}

}  // namespace
