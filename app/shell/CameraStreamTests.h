#pragma once

#include <memory>

#include "app/base/String.h"
#include "core/foundation/JsonText.h"

class Velqon;

// The values of one checkRTSPCameraVideoUrl command, copied for the test thread; the ports
// are already defaulted (0 became 554 and 80).
struct ManualCameraTestInput {
    String username, password, ip;
    int port = 554;
    String path, subPath;
    int snapshotPort = 80;
    String snapshotPath;
};

// The camera stream tests the local page asks for. The application object starts each on a
// detached thread of its own and calls one of these there; the test answers the waiting page
// itself through the object's reply and slot functions (sendWebSocketReply,
// replyCameraStreamsFailure, the slot accessors), which lock its `mutex`.
class CameraStreamTests {
public:
    virtual ~CameraStreamTests() = default;
    // The RTSP check of checkRTSPCameraVideoUrl; replies go to the check slot. On the test thread.
    virtual void runManualTest(Velqon& app, ManualCameraTestInput input) = 0;
    // The stream test after a successful ONVIF stream query: `cameraData` is the query's
    // camera data with its stream array as "streams"; replies go to the stream-query slot.
    // On the test thread.
    virtual void runOnvifTest(Velqon& app, MYJson::Value cameraData) = 0;
};

// Installs the tests the application object starts from then on (the start root; null: no
// test is run, the request is logged and its page gets no answer). Any thread; a test
// already running keeps the object it started with.
void setCameraStreamTests(std::shared_ptr<CameraStreamTests> tests);

// What setCameraStreamTests installed last, or null. Any thread.
std::shared_ptr<CameraStreamTests> getCameraStreamTests();
