/*
 * Links the network layer's camera discovery to the application in both directions. Requests go
 * down to Discovery as plain calls; its answers come back through the delegate callbacks, which
 * build a JSON payload and pass it through send to the one installed sink. While no account is
 * linked, found cameras can also go to a separate report queue. The service object's own state is
 * the handle map under m_mutex, filled by startPullEvents and emptied by stopPullEvents, which
 * onCameraEvent also calls when a subscription fails. The sink has its own mutex; install it
 * before the first getInstance, which starts discovery.
 */
#include "app/camera/OnvifService.h"

#include <strings.h>

#include "app/camera/CameraFoundReports.h"
#include "core/account/AccountData.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/RepeatLimit.h"
#include "net/bridge/Discovery.h"

namespace {

// The unlinked hub's "hub_camera_found" reports, sent by their own worker; never destroyed
// (the detached discovery threads may offer one while the process exits).
CameraFoundReports& foundReports() {
    static auto* const reports = new CameraFoundReports();
    return *reports;
}

// Built on first use, so a callback or setMessageSink may come at any point of program start.
std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers hold sinkMutex() while they use the returned reference; send copies the function out
// under it.
OnvifService::MessageSink& sink() {
    static OnvifService::MessageSink installed;
    return installed;
}

// The callbacks hand over C strings that may be null, and building a std::string from null is
// undefined.
std::string text(const char* value) { return value ? value : ""; }

// The payload travels as a JSON string inside the message, so receivers parse twice.
void send(const std::string& type, const MYJson::Value& payload) {
    MYJson::Value message(MYJson::objectValue);
    message["type"] = type;
    message["payload"] = jsonToString(payload);
    // The sink is copied under the lock and called after it is released. A sink may therefore call
    // setMessageSink itself, and a slow one does not hold up other threads. In return, a call
    // already under way can still reach the old sink after a new one is installed.
    OnvifService::MessageSink target;
    {
        std::lock_guard<std::mutex> guard(sinkMutex());
        target = sink();
    }
    if (target) target(jsonToString(message));
}

// Builds the report's JSON and queues it under the address. `model` is a pointer so that a caller
// without one can leave the field out instead of sending an empty text.
void reportCameraFound(const std::string& ip, const std::string& brand, const std::string* model) {
    MYJson::Value info(MYJson::objectValue);
    info["camera_id"] = 0;
    info["brand"] = brand;
    if (model) info["model"] = *model;
    const char* serial = cameraSerialNumber();
    info["SerialNumber"] = serial ? serial : "";
    MYJson::Value report(MYJson::objectValue);
    report["addr_id"] = 0;
    report["error_type"] = "hub_camera_found";
    report["info"] = info;
    // The answer changes nothing: the address stays reported.
    foundReports().offer(ip, jsonToString(report));
}

}  // namespace

void OnvifService::setMessageSink(MessageSink newSink) {
    std::lock_guard<std::mutex> guard(sinkMutex());
    sink() = std::move(newSink);
}

OnvifService* OnvifService::getInstance() {
    static OnvifService* const instance = [] {
        auto* service = new OnvifService();
        // The callbacks reach the service through the delegate they are given, never
        // through getInstance, so none waits on this first call.
        Discovery::getInstance()->run(service);
        return service;
    }();
    return instance;
}

std::string OnvifService::generateUUID() { return Discovery::getInstance()->generateUUID(); }

// Account id 0 stands for no linked account.
bool OnvifService::unlinked() { return AccountData::getInstance()->getAccountId() == 0; }

void OnvifService::drainFoundReports() { foundReports().drain(); }

void OnvifService::onOnvifCameraFound(const char* endpoint, const char* brand, const char* model, const char* host,
                                      int port) {
    const std::string ip = text(host);
    const std::string maker = text(brand);
    const std::string modelText = text(model);
    MYJson::Value payload(MYJson::objectValue);
    payload["urn"] = text(endpoint);
    payload["brand"] = maker;
    payload["model"] = modelText;
    payload["ip"] = ip;
    payload["port"] = port;
    // For this brand the account's own records decide: the first one with the same address lends
    // its login, and without a match the function returns before send. This branch also comes
    // before the unlinked check, so such a camera is not offered as a found-camera report.
    if (maker == "velqon") {
        bool matched = false;
        for (const strTag_Camera_Info& camera : AccountData::getInstance()->getOtherCameraList()) {
            if (camera.strIpAddress != ip) continue;
            payload["username"] = camera.strUserName;
            payload["password"] = camera.strPassword;
            matched = true;
            break;
        }
        if (!matched) return;
    } else if (unlinked()) {
        reportCameraFound(ip, maker, &modelText);
    }
    send("ONVIF_DISCOVERY", payload);
}

void OnvifService::onBandCameraFound(const char* brand, const char* mac, const char* ip, int httpPort, int isDhcp) {
    const std::string address = text(ip);
    const std::string maker = text(brand);
    // This callback brings no model, so the report goes out without that field.
    if (unlinked()) reportCameraFound(address, maker, nullptr);
    MYJson::Value payload(MYJson::objectValue);
    payload["brand"] = maker;
    payload["mac"] = text(mac);
    payload["ip"] = address;
    payload["port"] = httpPort;
    payload["dhcp"] = isDhcp != 0;
    send("ONVIF_BRAND_DISCOVERY", payload);
    // Every answer of every cycle comes here: the same one is logged once a minute.
    static RepeatLimit* const repeats = new RepeatLimit();
    // The text holds the whole payload, so an answer that differs in a single field, such as its
    // port, is a different line to the limiter.
    const std::string line = "OnvifService::onBandCameraFound " + jsonToString(payload);
    int heldBack = 0;
    if (repeats->pass(line, &heldBack)) log("%s", RepeatLimit::withCount(line, heldBack).c_str());
}

void OnvifService::onGetCameraStreams(const char* id, const char* ip, const char* json, int code) {
    MYJson::Value payload(MYJson::objectValue);
    payload["uuid"] = text(id);
    payload["ip"] = text(ip);
    // The camera data goes in as a text, not as a parsed object. Failed queries are sent on as
    // well, and the receiver tells them apart by status_code.
    payload["camera_data"] = text(json);
    payload["status_code"] = code;
    send("ONVIF_CAMERA_STREAMS", payload);
}

void OnvifService::onCameraEvent(int cameraId, const char* uuid, const char* utcTime, const char* value, int code) {
    const std::string cameraUuid = text(uuid);
    // Dropping the handle here matters because startPullEvents refuses a camera whose handle is
    // still kept.
    if (code <= 0) {
        stopPullEvents(cameraId, cameraUuid);
        log("OnvifService ONVIF_CAMERA_EVENT retry, statusCode < 0, camera: %i code: %i", cameraId, code);
        return;
    }
    MYJson::Value payload(MYJson::objectValue);
    payload["id"] = cameraId;
    payload["uuid"] = cameraUuid;
    payload["time"] = text(utcTime);
    // Only the word "true", in upper or lower case, counts as active; null, "1" or an empty text
    // give false.
    payload["status"] = value != nullptr && strcasecmp(value, "true") == 0;
    payload["http_code"] = code;
    if (code == 200) {
        send("ONVIF_CAMERA_EVENT", payload);
        return;
    }
    // The handle goes before the message does, so an application that answers the failure by
    // calling startPullEvents at once, on this same thread, is not turned away by the old entry.
    stopPullEvents(cameraId, cameraUuid);
    send("ONVIF_CAMERA_EVENT_FAILED", payload);
    log("OnvifService ONVIF_CAMERA_EVENT_FAILED %i code: %i", cameraId, code);
}

void OnvifService::getCameraStreams(const std::string& uuid, const std::string& ip, int port,
                                    const std::string& username, const std::string& password) {
    Discovery::getInstance()->getCameraStreams(uuid.c_str(), ip.c_str(), port == 0 ? 80 : port, username.c_str(),
                                               password.c_str());
}

void OnvifService::startPullEvents(int cameraId, const std::string& uuid, const std::string& ip, int port,
                                   const std::string& username, const std::string& password) {
    log("OnvifService startPullEvents %i, %s", cameraId, ip.c_str());
    if (cameraId == 0) return;
    // The lock stays held from the lookup to the store, so two threads starting the same camera
    // cannot both open a subscription and lose one handle.
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    const std::string key = KZBUtils::itoa(cameraId);
    // A kept handle wins even when the address or login has changed; to apply new values, call
    // stopPullEvents first.
    if (m_pullEventHandles.count(key) != 0) return;
    std::string handle = Discovery::getInstance()->startPullEvents(cameraId, uuid.c_str(), ip.c_str(),
                                                                   port == 0 ? 80 : port, username.c_str(),
                                                                   password.c_str());
    log("OnvifService startPullEvents %i, key: %s", cameraId, handle.c_str());
    // No handle: nothing was started, and a kept empty one would block every later start.
    if (!handle.empty()) m_pullEventHandles[key] = std::move(handle);
}

void OnvifService::stopPullEvents(int cameraId, const std::string&) {
    log("OnvifService stopPullEvents %i", cameraId);
    if (cameraId == 0) return;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto found = m_pullEventHandles.find(KZBUtils::itoa(cameraId));
    if (found == m_pullEventHandles.end()) return;
    // The handle is used for the stop and the log before the erase, which destroys the string it
    // lives in.
    Discovery::getInstance()->stopPullEvents(found->second);
    log("OnvifService stopPullEvents %i, key: %s", cameraId, found->second.c_str());
    m_pullEventHandles.erase(found);
}

bool OnvifService::hasPullEvents(int cameraId) {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Id 0 gives false, since startPullEvents stores nothing under it.
    return m_pullEventHandles.count(KZBUtils::itoa(cameraId)) != 0;
}

int OnvifService::setIPAddress(const char* ip, int port, const char* user, const char* password, const char* newIp,
                               const char* gateway, int dhcp) {
    return Discovery::getInstance()->setIPAddress(ip, port, user, password, newIp, gateway, dhcp);
}
