#pragma once

#include <functional>
#include <string>
#include <utility>

#include "app/base/String.h"
#include "app/shell/CameraStreamTests.h"
#include "core/foundation/JsonText.h"

// The camera stream tests the local page runs before it adds a camera: the manual test of
// the addresses a user typed (one snapshot, then the main and the sub stream), and the test
// of the streams an ONVIF query found. Only H.264 streams pass. Each test runs on a thread of
// its own, reports every step to the page as "onCameraChecking" and ends with one answer.

// What a test asks of the application object: its replies to the page waiting on the test
// and the pending-reply slots they go through. Every call reads or changes a slot under the
// object's lock; a slot that is empty (no page waits any more) takes no reply.
class StreamTestPage {
public:
    struct PendingCamera {
        String ip, username, password;
    };
    virtual ~StreamTestPage() = default;

    // "onCameraChecking" with `text` as its result, to the page of the manual test.
    virtual void manualTestProgress(const String& text) = 0;
    // "checkRTSPCameraVideoUrlCallback" with `error` and `result` to the page of the manual
    // test, whose slot is then emptied.
    virtual void finishManualTest(const String& error, const String& result) = 0;
    // "onCameraChecking" with `text` as its result, to the page of the ONVIF stream query.
    virtual void streamQueryProgress(const String& text) = 0;
    // "getONVIFCameraStreamsCallback" with `result` to the page of the stream query; then its
    // slot and the pending camera's texts are emptied.
    virtual void finishStreamQuery(const String& result) = 0;
    // Ends the stream query with a failure (the application's replyCameraStreamsFailure).
    virtual void replyCameraStreamsFailure(const String& message) = 0;
    // A copy of the pending camera's address and login.
    virtual PendingCamera pendingCamera() = 0;
};

// The two tests over a page. Holds no lock across a stream or snapshot test.
class CameraStreamTest {
public:
    // The camera calls of a test. testStream: 0 when the address opened, *isH264 1 for H.264
    // video (JNA_test_rtsp_stream). fetchSnapshot: the bytes of one snapshot of a camera not
    // yet added, 0 for none (JNA_get_snapshot_data with camera id 0).
    struct Ports {
        std::function<int(const std::string& url, int* isH264)> testStream;
        std::function<int(const std::string& url, const std::string& user, const std::string& password)>
            fetchSnapshot;
    };
    // The hub's own calls.
    static Ports defaultPorts();

    explicit CameraStreamTest(StreamTestPage& page, Ports ports = defaultPorts());

    // The manual test: the snapshot, the main stream, the sub stream (each when given: an empty
    // path, subPath or snapshotPath skips its step), in
    // that order; the first failure ends it. Passes with the streams that are H.264 (main
    // first), answered as {"Mac": "", "Adapter": "", "IsDHCP": 0, "streams": [...]}. Blocks
    // for the camera calls; the test's own thread.
    void runManual(const ManualCameraTestInput& input);

    // The ONVIF test of `cameraData` (the query's camera data, its streams under "streams")
    // with the pending camera's address and login: every stream is tried; the camera data
    // with only the H.264 streams is the answer. Blocks for the camera calls; the test's own
    // thread.
    void runOnvif(MYJson::Value cameraData);

    // A stream's address: "VideoProtocol"://[user:password@]ip:"VideoPort""VideoPath", the
    // login percent-encoded (buildRtspAddress); empty when it cannot be built safely. Pure.
    static std::string streamAddress(const MYJson::Value& stream, const String& ip, const String& user,
                                     const String& password);
    // The stream object of a manual stream: "MANUAL_INPUT", H.264, 1920 x 1080 for the main
    // stream or 1280 x 720 for the sub stream, whatever the camera's real size. Pure.
    static MYJson::Value manualStream(const ManualCameraTestInput& input, bool main);

private:
    // Fails the manual test with `text`: as progress, then as the answer's error.
    void failManual(const String& text);

    StreamTestPage& m_page;
    Ports m_ports;
};

// The tests the hub runs (installed with setCameraStreamTests at start): each over the
// application object's pending-reply slots and replies, with the hub's camera calls or the
// caller's.
class VelqonCameraStreamTests : public CameraStreamTests {
public:
    explicit VelqonCameraStreamTests(CameraStreamTest::Ports ports = CameraStreamTest::defaultPorts())
        : m_ports(std::move(ports)) {}
    void runManualTest(Velqon& app, ManualCameraTestInput input) override;
    void runOnvifTest(Velqon& app, MYJson::Value cameraData) override;

private:
    CameraStreamTest::Ports m_ports;
};
