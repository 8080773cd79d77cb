#include "app/shell/Velqon.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/base/Camera.h"
#include "app/base/Global.h"
#include "app/base/JSONArray.h"
#include "app/base/Log.h"
#include "app/base/System.h"
#include "app/camera/CameraEngine.h"
#include "app/detection/BuiltinModels.h"
#include "app/detection/TensorFlowEngine.h"
#include "app/camera/CameraList.h"
#include "app/shell/CoreEntry.h"
#include "core/account/AccountData.h"
#include "core/foundation/Log.h"
#include "core/foundation/PelFile.h"
#include "net/bridge/WebSocket.h"
#include "net/bridge/Discovery.h"

Velqon::Ports Velqon::defaultPorts() {
    Ports ports;
    ports.makeDir = [](const String& folder) { Pel::makeDir(folder.str()); };
    ports.startCore = [](const String& filesPath) { JNA_start_velqon_core_service(filesPath.c_str()); };
    ports.sleep = [](int milliseconds) { System::sleep(milliseconds); };
    ports.isLoggedIn = [] { return AccountData::getInstance()->getIsLogin(); };
    ports.becomeWebSocketDelegate = [](Velqon& self) { WebSocket::getInstance()->delegate = &self; };
    ports.cameraEngine = [] { return CameraEngine::getInstance(); };
    ports.startStartupThread = [](Velqon& self) { std::thread([&self] { self.startupThread(); }).detach(); };
    ports.openZWavePort = [](const String& port) { return Discovery::getInstance()->openZWavePort(port.c_str()); };
    ports.startZwave = [] { JNA_start_zwave(); };
    ports.sendToCore = [](const String& message) { JNA_send_message_to_service(message.c_str()); };
    ports.cameras = CameraList::getInstance();
    ports.hub = Hub::getInstance();
    return ports;
}

Velqon* Velqon::getInstance() {
    static Velqon* const instance = new Velqon(defaultPorts());
    return instance;
}

Velqon::Velqon(Ports newPorts) : ports(std::move(newPorts)) {}

void Velqon::start(const String& path, const String& listen, const String& zwave) {
    const String files = path + "/hub-files/";
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        filesPath = files;
        listenAddress = listen;
        zwavePort = zwave;
    }
    Log::d("Velqon", "starting the core in " + files);
    ports.makeDir(files);
    ports.startCore(files);
    ports.sleep(500);
    {
        const bool linked = ports.isLoggedIn();
        std::lock_guard<std::recursive_mutex> guard(mutex);
        hubStatus = linked ? HUB_STATUS_LINKED : HUB_STATUS_NOT_LINKED;
    }
    // The web server needs its delegate before the start-up thread serves it.
    ports.becomeWebSocketDelegate(*this);
    if (!cameraEngine) cameraEngine = ports.cameraEngine();
    // The copy is made under the registry's lock; the announcements reach no page yet.
    for (const std::shared_ptr<Camera>& camera : ports.cameras->addListener(this)) onCameraAdded(camera);
    ports.startStartupThread(*this);
    if (zwave.isNotEmpty() && zwave != String("null") && ports.openZWavePort(zwave) != 0) ports.startZwave();
}

void Velqon::startupThread() {
    // The detector first: the page and "/ping" answer once it is made.
    createObjectDetector();
    String listen;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        listen = listenAddress;
    }
    Log::d("Velqon", "serving the local page at " + listen);
    WebSocket::getInstance()->start(listen.str());
}

void Velqon::onWebSocketData(unsigned long long socketId, const void* data, int length) {
    if (!data || length < 0) return;
    JSONObject message(String(std::string(static_cast<const char*>(data), static_cast<size_t>(length))));
    WebSocket::getInstance()->addOrUpdateSocket(socketId);
    if (!message.has("command")) return;
    if (message.getInt("command") == 0 && message.getString("action") == String("closeSocket")) {
        WebSocket::getInstance()->removeSocket(socketId);
    }
}

void Velqon::createObjectDetector() {
    if (getObjectDetector()) return;
    TensorFlowEngine::setLogFunc(::log);
    TensorFlowEngine* engine = TensorFlowEngine::getInstance(std::string(image_model), std::string(image_label));
    if (!engine) return;
    // Switched before it is stored, so the detection worker never sees it half set up.
    engine->detectPerson(true);
    engine->detectVehicle(true);
    engine->detectAnimal(true);
    engine->setPreview(false);
    setObjectDetector(engine);
}

String Velqon::getFilesPath() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return filesPath;
}

int Velqon::getHubStatus() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (Global::hasAccount && hubStatus < HUB_STATUS_LINKED) hubStatus = HUB_STATUS_LINKED;
    if (ports.hub->accountId > 0 && hubStatus < HUB_STATUS_LINKED) hubStatus = HUB_STATUS_LINKED;
    return hubStatus;
}

void Velqon::sendToCore(const char* type) {
    JSONObject message;
    message.put("type", String(type));
    ports.sendToCore(message.toString());
}

void Velqon::on_service_message(const String& text) {
    JSONObject message(text);
    if (!message.value().isObject() || !message.has("type")) return;
    const String type = message.getString("type");

    // The answers come back nested in these calls, the camera list before the login.
    if (type == String("READY") && !Global::isServiceReady.exchange(true)) {
        sendToCore("GET_CAMERA_LIST");
        sendToCore("GET_LOGIN_INFO");
    }
    if (message.isNull("payload")) return;
    // The payload is a JSON text inside a string; anything else reads as no payload.
    const MYJson::Value& rawPayload = message.value()["payload"];
    const JSONObject payload = rawPayload.isString() ? JSONObject(String(rawPayload.asString())) : JSONObject();
    const bool isObject = payload.value().isObject();

    if (type == String("LOGIN_INFO")) {
        if (!isObject) return;
        std::lock_guard<std::recursive_mutex> guard(mutex);
        ports.hub->setLoginInfo(payload);
    } else if (type == String("CAMERA_LIST")) {
        onCameraList(payload);
    } else if (type == String("EVENT_BROADCAST")) {
        if (isObject) onEventBroadcast(payload);
    } else if (type == String("SECURITY_STATUS_BROADCAST")) {
        // Parsed and left alone.
    } else if (type == String("ONVIF_DISCOVERY")) {
        if (!isObject) return;
        const Camera camera(Camera::onvifDiscovery, payload);
        addOrUpdate(camera, ports.cameras->hasCameraIp(camera.ip_address) || ports.cameras->hasCameraUuid(camera.uuid));
    } else if (type == String("ONVIF_BRAND_DISCOVERY")) {
        if (!isObject) return;
        const Camera camera(Camera::vendorDiscovery, payload);
        addOrUpdate(camera,
                    ports.cameras->hasCameraIp(camera.ip_address) || ports.cameras->hasCameraMac(camera.mac_address));
    } else if (type == String("ONVIF_CAMERA_STREAMS")) {
        if (isObject) ports.cameras->onEventBroadcast(type, payload);
    } else if (type.startsWith("ONVIF_CAMERA_EVENT") || type.startsWith("LINK_ACCOUNT")) {
        if (isObject) ports.cameras->onEventBroadcast(type, payload);
    }
}

void Velqon::addOrUpdate(const Camera& camera, bool listed) {
    // A discovery the registry refuses is not retried.
    if (listed)
        ports.cameras->updateCamera(camera);
    else
        ports.cameras->addCamera(camera);
}

void Velqon::onCameraList(JSONObject payload) {
    if (!payload.value().isArray()) return;
    const JSONArray list(payload.value());
    for (int i = 0; i < list.length(); ++i) {
        const JSONObject element = list.getJSONObject(i);
        // A number or a text in the list is no camera record.
        if (!element.value().isObject()) continue;
        const Camera camera(element);
        CameraList& cameras = *ports.cameras;
        if (cameras.hasCameraId(camera.id) || cameras.hasCameraUuid(camera.uuid) ||
            cameras.hasCameraMac(camera.mac_address)) {
            cameras.updateCamera(camera);
        } else if (!cameras.addCamera(camera)) {
            cameras.updateCamera(camera);
        }
    }
}

void Velqon::onEventBroadcast(JSONObject payload) {
    const String kind = payload.getString("type");
    JSONObject info = payload.getJSONObject("info");
    // Every kind below reads its record from "info".
    if (!info.value().isObject()) return;
    if (kind == String("camera add")) {
        ports.cameras->onEventBroadcast("CAMERA_ADD", info);
    } else if (kind == String("camera edit")) {
        ports.cameras->onEventBroadcast("CAMERA_EDIT", info);
    } else if (kind == String("camera remove")) {
        ports.cameras->onEventBroadcast("CAMERA_REMOVE", info);
    } else if (kind == String("hub add") || kind == String("hub edit")) {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        const int id = info.getInt("id");
        if (ports.hub->hubId == 0 && id != 0) {
            takeHub(info);
        } else if (kind == String("hub edit") && id != 0 && id == ports.hub->hubId) {
            ports.hub->name = info.getString("name");
        }
    }
}

void Velqon::takeHub(JSONObject info) {
    Hub& hub = *ports.hub;
    hub.hubId = info.getInt("id");
    hub.hubType = info.getInt("type");
    hub.accountId = info.getInt("account_id");
    hub.name = info.getString("name");
    hub.uuid = info.getString("serial_number");
    hub.isLinked = true;
    Global::hasAccount = true;
}
