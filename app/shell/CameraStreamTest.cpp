/*
 * Runs the stream checks made before a camera is added and answers the page that waits for them.
 * CameraStreamTest holds the test logic; it reaches the camera through two port functions and the
 * page through StreamTestPage, which VelqonStreamTestPage implements over the application object's
 * reply slots. A manual test stops at its first failure, while an ONVIF test tries each stream and
 * judges at the end. Both build addresses with streamAddress and accept a stream only when
 * testStream returns 0 and reports H.264. Progress has to go out before the finishing reply,
 * because that reply empties the slot.
 */
#include "app/shell/CameraStreamTest.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/base/JSONObject.h"
#include "app/shell/RtspStreamTest.h"
#include "app/shell/Velqon.h"
#include "app/shell/SnapshotFetch.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/RtspAddress.h"

namespace {

// The manual test's two streams: what the page is told and what it reads.
struct ManualStreamStep {
    const char* progress;
    // Used when no address could be built or the stream did not open; notH264 is for a stream that
    // opened with another encoding.
    const char* failed;
    const char* notH264;
};
constexpr ManualStreamStep kMainStream{"Testing camera main stream", "Verify camera main stream failed!",
                                       "Verify camera main stream failed! The video encoding is not H264!"};
constexpr ManualStreamStep kSubStream{"Testing camera sub stream", "Verify camera sub stream failed!",
                                      "Verify camera sub stream failed! The video encoding is not H264!"};

constexpr const char* kManualToken = "MANUAL_INPUT";

// The application object's slots: each reply reads its slot under the object's lock and goes
// to the page the slot names then; an empty slot takes none.
class VelqonStreamTestPage : public StreamTestPage {
public:
    explicit VelqonStreamTestPage(Velqon& app) : m_app(app) {}

    void manualTestProgress(const String& text) override {
        std::lock_guard<std::recursive_mutex> lock(m_app.getMutex());
        reply(m_app.getCheckVideoUrlSocketId(), "onCameraChecking", "", text);
    }
    // Reading the slot, replying and clearing it happen under one lock, so a newer request cannot
    // store its page in between and have it wiped.
    void finishManualTest(const String& error, const String& result) override {
        std::lock_guard<std::recursive_mutex> lock(m_app.getMutex());
        reply(m_app.getCheckVideoUrlSocketId(), "checkRTSPCameraVideoUrlCallback", error, result);
        m_app.setCheckVideoUrlSocketId(0);
    }
    void streamQueryProgress(const String& text) override {
        std::lock_guard<std::recursive_mutex> lock(m_app.getMutex());
        reply(m_app.getCameraStreamsSocketId(), "onCameraChecking", "", text);
    }
    void finishStreamQuery(const String& result) override {
        std::lock_guard<std::recursive_mutex> lock(m_app.getMutex());
        const unsigned long long page = m_app.getCameraStreamsSocketId();
        if (page == 0) return;
        Velqon::sendWebSocketReply(page, "getONVIFCameraStreamsCallback", "", result);
        m_app.setCameraStreamsSocketId(0);
        m_app.setPendingCameraIp("");
        m_app.setPendingCameraUsername("");
        m_app.setPendingCameraPassword("");
    }
    void replyCameraStreamsFailure(const String& message) override { m_app.replyCameraStreamsFailure(message); }
    // One lock covers the three reads, so no change made under that lock can fall between the
    // address, the user name and the password.
    PendingCamera pendingCamera() override {
        std::lock_guard<std::recursive_mutex> lock(m_app.getMutex());
        return {m_app.getPendingCameraIp(), m_app.getPendingCameraUsername(), m_app.getPendingCameraPassword()};
    }

private:
    // Socket id 0 would reach every page: a slot no page waits on takes no reply.
    static void reply(unsigned long long page, const char* action, const String& error, const String& result) {
        if (page != 0) Velqon::sendWebSocketReply(page, action, error, result);
    }

    Velqon& m_app;
};

}  // namespace

// The page adapter lives on this stack frame, which is enough because the test runs to its end
// before returning. Each test gets its own copy of the ports.
void VelqonCameraStreamTests::runManualTest(Velqon& app, ManualCameraTestInput input) {
    VelqonStreamTestPage page(app);
    CameraStreamTest(page, m_ports).runManual(input);
}

void VelqonCameraStreamTests::runOnvifTest(Velqon& app, MYJson::Value cameraData) {
    VelqonStreamTestPage page(app);
    CameraStreamTest(page, m_ports).runOnvif(std::move(cameraData));
}

CameraStreamTest::Ports CameraStreamTest::defaultPorts() {
    Ports ports;
    ports.testStream = [](const std::string& url, int* isH264) {
        // The call needs a place for its audio result, but audio has no say in whether a stream
        // passes.
        int isAac16k = 0;
        return JNA_test_rtsp_stream(url.c_str(), isH264, &isAac16k);
    };
    // Only the byte count matters to the test, so the picture buffer is released here and not
    // handed on.
    ports.fetchSnapshot = [](const std::string& url, const std::string& user, const std::string& password) {
        std::vector<char>* buffer = nullptr;
        char* data = nullptr;
        int mode = 0, width = 0, height = 0;
        const int bytes = JNA_get_snapshot_data(0, url.c_str(), user.c_str(), password.c_str(), &buffer, &data, &mode,
                                                &width, &height);
        JNA_free(buffer);
        return bytes;
    };
    return ports;
}

CameraStreamTest::CameraStreamTest(StreamTestPage& page, Ports ports) : m_page(page), m_ports(std::move(ports)) {}

std::string CameraStreamTest::streamAddress(const MYJson::Value& stream, const String& ip, const String& user,
                                            const String& password) {
    RtspAddressParts parts;
    parts.scheme = JsonRead::readString(stream, "VideoProtocol");
    parts.user = user.str();
    parts.password = password.str();
    parts.host = ip.str();
    parts.port = JsonRead::readInt(stream, "VideoPort");
    parts.path = JsonRead::readString(stream, "VideoPath");
    // A port of 0 would leave the port out; the stream names one.
    if (parts.port == 0) return {};
    return buildRtspAddress(parts).value_or(std::string());
}

MYJson::Value CameraStreamTest::manualStream(const ManualCameraTestInput& input, bool main) {
    MYJson::Value stream(MYJson::objectValue);
    stream["Token"] = kManualToken;
    stream["Name"] = kManualToken;
    // Stated before any test has run; runManual adds the object to its answer only after the
    // stream has opened as H.264.
    stream["VideoEncoding"] = "H264";
    stream["AudioEncoding"] = "";
    stream["Width"] = main ? 1920 : 1280;
    stream["Height"] = main ? 1080 : 720;
    stream["VideoProtocol"] = "rtsp";
    stream["VideoPort"] = input.port;
    stream["VideoPath"] = (main ? input.path : input.subPath).str();
    stream["SnapshotProtocol"] = "http";
    stream["SnapshotPort"] = input.snapshotPort;
    stream["SnapshotPath"] = input.snapshotPath.str();
    return stream;
}

void CameraStreamTest::failManual(const String& text) {
    // Progress goes first: finishManualTest empties the slot, and a progress text sent afterwards
    // would reach no page.
    m_page.manualTestProgress(text);
    m_page.finishManualTest(text, "");
}

void CameraStreamTest::runManual(const ManualCameraTestInput& input) {
    MYJson::Value result(MYJson::objectValue);
    result["Mac"] = "";
    result["Adapter"] = "";
    result["IsDHCP"] = 0;
    MYJson::Value passed(MYJson::arrayValue);

    if (input.snapshotPath.isNotEmpty()) {
        const std::string url =
            "http://" + input.ip.str() + ":" + std::to_string(input.snapshotPort) + input.snapshotPath.str();
        m_page.manualTestProgress("Testing camera snapshot");
        // The login travels beside the URL, not in it. A count of 0 bytes ends the test before any
        // stream is opened.
        if (m_ports.fetchSnapshot(url, input.username.str(), input.password.str()) == 0)
            return failManual("Verify camera snapshot failed!");
    }

    for (const bool main : {true, false}) {
        if ((main ? input.path : input.subPath).isEmpty()) continue;
        const ManualStreamStep& step = main ? kMainStream : kSubStream;
        const MYJson::Value stream = manualStream(input, main);
        const std::string url = streamAddress(stream, input.ip, input.username, input.password);
        m_page.manualTestProgress(step.progress);
        int isH264 = 0;
        // The empty check comes first, so testStream is not called without an address.
        if (url.empty() || m_ports.testStream(url, &isH264) != 0) return failManual(step.failed);
        if (isH264 != 1) return failManual(step.notH264);
        passed.append(stream);
    }

    // Nothing has passed here only when both paths were empty, since a given stream either passes
    // or has already ended the test.
    if (passed.empty()) return failManual("The camera needs to have at least one H264 stream!");
    result["streams"] = passed;
    m_page.finishManualTest("", JSONObject(result).toString());
}

// A stream that does not open or is not H.264 is left out without stopping the loop. If stream 1
// does not open, 2 opens with another encoding and 3 is H.264, the answer holds just 3. Without 3
// the page gets the H.264 message, and if 2 had not opened either, the general failure.
void CameraStreamTest::runOnvif(MYJson::Value cameraData) {
    const StreamTestPage::PendingCamera camera = m_page.pendingCamera();
    MYJson::Value passed(MYJson::arrayValue);
    bool opened = false, h264 = false;
    const MYJson::Value& streams = JsonRead::member(cameraData, "streams");
    const MYJson::ArrayIndex count = streams.isArray() ? streams.size() : 0;
    for (MYJson::ArrayIndex n = 0; n < count; ++n) {
        const MYJson::Value& stream = streams[n];
        const std::string url = streamAddress(stream, camera.ip, camera.username, camera.password);
        m_page.streamQueryProgress(String("Testing camera: video stream " + std::to_string(n + 1)));
        // Reset for each stream, so an earlier H.264 result cannot carry over.
        int isH264 = 0;
        if (url.empty() || m_ports.testStream(url, &isH264) != 0) continue;
        opened = true;
        if (isH264 == 1) {
            h264 = true;
            passed.append(stream);
        }
    }
    // streams may refer into cameraData, so it must not be used from here on: these assignments
    // replace what it refers to.
    if (!cameraData.isObject()) cameraData = MYJson::Value(MYJson::objectValue);
    cameraData["streams"] = passed;

    if (!opened) return m_page.replyCameraStreamsFailure("Camera video stream test failed!");
    if (!h264) return m_page.replyCameraStreamsFailure("We only support H264 video, please update your camera settings!");
    m_page.finishStreamQuery(JSONObject(cameraData).toString());
}
