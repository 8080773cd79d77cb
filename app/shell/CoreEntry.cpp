#include "app/shell/CoreEntry.h"

#include <curl/curl.h>
#include <pthread.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <thread>

#include "app/camera/OnvifService.h"
#include "app/detection/AIService.h"
#include "app/detection/AudioDetector.h"
#include "app/detection/EventManage.h"
#include "app/detection/FaceKeepLiveClient.h"
#include "app/peers/DataChannelReader.h"
#include "app/peers/PeerManager.h"
#include "app/shell/JavaFunc.h"
#include "app/shell/ServiceCenter.h"
#include "app/shell/ServiceMessage.h"
#include "app/shell/CameraEntry.h"
#include "app/shell/Velqon.h"
#include "core/account/AccountData.h"
#include "core/firmware/camera/PlatformEvents.h"
#include "core/foundation/FileUtils.h"
#include "core/foundation/Globals.h"
#include "core/foundation/Log.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/SystemClock.h"
#include "core/hub/HubContral.h"
#include "core/hub/MainEntry.h"
#include "core/zwave/ZWaveSerialPort.h"
#include "net/bridge/Discovery.h"

namespace {
// The camera platform's motion findings go to the application's event manager.
class EventManagePlatformEvents final : public PlatformEvents {
public:
    void updateMotionStatus(bool status, bool onlyEvent) override {
        EventManage::getInstance()->updateMotionStatus(status, onlyEvent);
    }
    void updatePeopleStatus(bool status, bool onlyEvent) override {
        EventManage::getInstance()->updatePeopleStatus(status, onlyEvent);
    }
    void disableMotion(int seconds) override { EventManage::getInstance()->disableMotion(seconds); }
};
EventManagePlatformEvents g_platformEvents;
}  // namespace

ApplicationHooks coreApplicationHooks() {
    ApplicationHooks app;
    app.accountLoginResult = [](int32_t status, const std::string& message) {
        ServiceCenter::getInstance()->accountLoginResult(status, message);
    };
    app.sendLoginInfo = [] { ServiceCenter::getInstance()->sendLoginInfo(); };
    app.sendCameraList = [] { ServiceCenter::getInstance()->sendCameraList(); };
    app.sendMessage = [](const std::string& type, const std::string& payload) {
        ServiceCenter::getInstance()->sendMessage(ServiceMessage::make(type, payload));
    };
    app.updateEvents = [](float elapsed) { EventManage::getInstance()->update(elapsed); };
    app.startDetectionWorker = [] {
        // The worker judges its queue with the application's engines.
        AIService::installDetector({JavaFunc::Java_detect, JavaFunc::Java_infer, Java_resize_jpeg_image});
        AIService::getInstance();
    };
    app.setMotionDetect = [](bool on) { EventManage::getInstance()->setMotionDetect(on); };
    app.setSoundDetect = [](bool on) { EventManage::getInstance()->setSoundDetect(on); };
    app.coreReady = [] { ServiceCenter::getInstance()->ready(); };
    app.startCameraDiscovery = [] {
        // The sink first: discovery's first answers may come before getInstance returns.
        OnvifService::setMessageSink(
            [](const std::string& message) { ServiceCenter::getInstance()->sendMessage(message); });
        OnvifService::getInstance();
    };
    app.analytics = [](int32_t event) { JavaFunc::Java_google_analytics(event); };
    app.cameraVideoUrl = [](uint32_t cameraId) { return Java_getCameraCloudVideoUrl(static_cast<int>(cameraId)); };
    app.webRtcSignal = [](const std::string& text, uint32_t senderAddrId) {
        PeerManager::getInstance()->onWebRTCEvent(text, 0, senderAddrId);
    };
    return app;
}

namespace {

std::function<void()>& coreMainForTests() {
    static std::function<void()> coreMain;
    return coreMain;
}

}  // namespace

void setCoreMainForTests(std::function<void()> coreMain) { coreMainForTests() = std::move(coreMain); }

std::atomic<bool> coreRunning{false};
std::atomic<time_t> serviceStartedTime{0};

void JNA_start_velqon_core_service(const char* filesPath) {
    serviceStartedTime = SystemClock::current().now().tv_sec;
    curl_global_init(CURL_GLOBAL_ALL);
    if (SYSTEM_WRITABLE_PATH == nullptr) {
        // Kept for the life of the process: the core builds every path on it.
        char* path = strdup(filesPath ? filesPath : "");
        SYSTEM_WRITABLE_PATH = path;
        SYSTEM_SDCARD_PATH = path;
        SYSTEM_CONFIG_PATH = path;
        // SQLite may free its temporary folder itself, so it gets a copy of its own.
        sqlite3_temp_directory = sqlite3_mprintf("%s", path);
    }
    WRITABLEPATH = FileUtils::getInstance()->getWritablePath();
    if (coreRunning.exchange(true)) return;
    // The cloud-detection workers belong to the application; the hub controller that the
    // sign-in makes on the core thread takes them from this factory.
    HubContral::setDetectionWorkerFactory(std::make_shared<FaceKeepLiveClientFactory>());
    HubContral::setDetectionEvents(EventManage::detectionEvents());
    // The core's messages reach the application from the first one (READY) on.
    ServiceCenter::getInstance()->setMessageListener(
        [](const std::string& message) { Java_on_service_message_for_service(message.c_str()); });
    // The hub camera's sound detector in the core reports to the application's event manager.
    SoundStatusSink::install(EventManage::getInstance());
    // So do the camera platform's motion findings.
    PlatformEvents::install(&g_platformEvents);
    // The IP cameras' stream clients measure their audio with detection's detector.
    AudioDetector::install();
    // The core's stream clients, playback and hub controller reach the viewers through the
    // peer manager.
    PeerSender::install(PeerManager::getInstance());
    // Viewers' player-control requests and subscriptions count as usage events.
    DataChannelReader::setUsageReporter(Java_google_analytics);
    // The recording pass opens each camera's stream at the address the camera list gives.
    HubContral::setCameraUrlSource(
        [](uint32_t cameraId) { return Java_getCameraCloudVideoUrl(static_cast<int>(cameraId)); });
    setMainEntryApplicationHooks(coreApplicationHooks());
    // The Z-Wave controller's serial pump reaches the stick's port through the two entries.
    ZWaveSerialPort::install({Java_zwave_readBytes, Java_zwave_writeBytes});
    pthread_t thread;
    if (pthread_create(&thread, nullptr, core_main_thread, nullptr) != 0) {
        log("the core thread cannot be started");
        coreRunning = false;
    }
}

void* core_main_thread(void*) {
    pthread_detach(pthread_self());
    if (coreMainForTests())
        coreMainForTests()();
    else
        main_entry();
    coreRunning = false;
    return nullptr;
}

void JNA_send_message_to_service(const char* message) {
    if (!message) return;
    ServiceCenter::getInstance()->onMessage(std::string(message));
}

void Java_on_service_message_for_service(const char* message) {
    if (!message) return;
    Velqon::getInstance()->on_service_message(String(std::string(message)));
}

void Java_google_analytics(int event) { JavaFunc::Java_google_analytics(event); }

std::string Java_resize_jpeg_image(const void* jpeg, int length, int width, int height) {
    if (!jpeg || length <= 0) return {};
    return JavaFunc::Java_resizeJpegImage(jpeg, static_cast<size_t>(length), width, height);
}

void JNA_start_zwave() { std::thread(runZwaveStart).detach(); }

bool waitForSerialNumber() {
    const SystemClock& clock = SystemClock::current();
    for (int looks = 30;;) {
        if (cameraSerialNumber()) break;
        if (--looks == 0) return false;
        if (cameraSerialNumber()) break;
        clock.sleepMicros(1000000);
    }
    clock.sleepMicros(1000);
    return true;
}

void runZwaveStart() {
    // Without the serial number Z-Wave is not started in this run.
    if (waitForSerialNumber()) AccountData::getInstance()->startZwave();
}

void Java_zwave_writeBytes(const void* data, int length) { Discovery::getInstance()->zwaveWriteData(data, length); }

int Java_zwave_readBytes(void* buffer) {
    // The network layer's receive buffer, valid until its next read.
    constexpr int kReadBuffer = 256;
    void* data = nullptr;
    int count = Discovery::getInstance()->zwaveReadData(&data);
    if (count < 0) return -1;
    if (count == 0 || !data) return 0;
    if (count > kReadBuffer) count = kReadBuffer;
    memcpy(buffer, data, static_cast<size_t>(count));
    return count;
}

int JNA_get_wifi_status() { return Pel::checkWlanGateway(); }

void Java_velqon_core_started() {}
void Java_on_service_message_for_ui() {}
void JNA_video_surface_ready() {}
