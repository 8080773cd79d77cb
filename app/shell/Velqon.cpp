/*
 * Runs the hub behind its local web page: it starts the core, the detectors, the Z-Wave port and
 * the web server, then carries requests from pages to the core and answers back. A page's request
 * arrives in onWebSocketData, notes the page's socket in a slot and goes to the core; the answer
 * comes through on_service_message or onCameraEvent and is sent to the socket in that slot, which
 * is then emptied. A slot of 0 means nobody waits, which is how late answers and time-outs are
 * ignored. `mutex` guards the slots, the pending camera's details and the hub record, while the
 * camera list has a lock of its own. start must come first.
 */
#include "app/shell/Velqon.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <string>
#include <thread>
#include <utility>

#include "app/base/Camera.h"
#include "app/base/Global.h"
#include "app/base/JSONArray.h"
#include "app/base/Log.h"
#include "app/base/System.h"
#include "app/camera/CameraEngine.h"
#include "app/camera/CameraList.h"
#include "app/detection/BuiltinModels.h"
#include "app/detection/TensorFlowAudioEngine.h"
#include "app/detection/TensorFlowEngine.h"
#include "app/peers/PeerManager.h"
#include "app/shell/CameraStreamTests.h"
#include "app/shell/CameraSummary.h"
#include "app/shell/CoreEntry.h"
#include "app/shell/PendingTimeouts.h"
#include "app/shell/ShellCameraPort.h"
#include "core/account/AccountData.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/Log.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/UserDefault.h"
#include "net/bridge/DiscoveryDelegate.h"
#include "net/bridge/WebSocket.h"
#include "net/bridge/Discovery.h"

// Binds the outside effects to the process's real services. The constructor takes any other set of
// functions in their place; those tested for being empty before a call, such as `loadModels` or
// `accountResets`, may be left out.
Velqon::Ports Velqon::defaultPorts() {
    Ports ports;
    ports.makeDir = [](const String& folder) { Pel::makeDir(folder.str()); };
    ports.startCore = [](const String& filesPath) { JNA_start_velqon_core_service(filesPath.c_str()); };
    ports.loadModels = [] { BuiltinModels::load(ModelFiles::fromSettings(*UserDefault::getInstance())); };
    ports.sleep = [](int milliseconds) { System::sleep(milliseconds); };
    ports.isLoggedIn = [] { return AccountData::getInstance()->getIsLogin(); };
    ports.accountResets = [] { return AccountData::resetCount(); };
    ports.becomeWebSocketDelegate = [](Velqon& self) { WebSocket::getInstance()->delegate = &self; };
    // The engine is given its camera port before its instance is asked for.
    ports.cameraEngine = [] {
        CameraEngine::setPort(shellCameraPort());
        return CameraEngine::getInstance();
    };
    // The detached thread keeps a plain reference to the hub object, so that object must live as
    // long as the thread does.
    ports.startStartupThread = [](Velqon& self) { std::thread([&self] { self.startupThread(); }).detach(); };
    ports.openZWavePort = [](const String& port) { return Discovery::getInstance()->openZWavePort(port.c_str()); };
    ports.startZwave = [] { JNA_start_zwave(); };
    ports.zwavePortOpen = [] { return Discovery::getInstance()->zwavePortIsOpen(); };
    ports.zwaveRetrySetting = [] { return UserDefault::getInstance()->getIntegerForKey("zwavePortRetryMs"); };
    ports.sendToCore = [](const String& message) { JNA_send_message_to_service(message.c_str()); };
    ports.startThread = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    // Both arming functions below share this one table, which lives as long as a copy of either
    // function does. A copied Ports therefore arms its time-outs in the same table as the
    // original.
    auto timeouts = std::make_shared<PendingTimeouts>();
    ports.armTimeout = [timeouts](PageWait kind, int milliseconds, std::function<void()> job) {
        timeouts->arm(static_cast<int>(kind), std::chrono::milliseconds(milliseconds), std::move(job));
    };
    ports.armBroadcast = [timeouts](int milliseconds, std::function<void()> job) {
        // Broadcasts use a PageWait kind of their own, so they sit in the shared table beside the
        // page time-outs under a separate key.
        timeouts->arm(static_cast<int>(PageWait::cameraBroadcasts), std::chrono::milliseconds(milliseconds),
                      std::move(job));
    };
    ports.onWebRTCEvent = [](const std::string& text, unsigned long long socketId) {
        PeerManager::getInstance()->onWebRTCEvent(text, socketId, 0);
    };
    ports.onPageClosed = [](unsigned long long socketId) { PeerManager::getInstance()->endPageSessions(socketId); };
    ports.cameras = CameraList::getInstance();
    ports.hub = Hub::getInstance();
    return ports;
}

Velqon* Velqon::getInstance() {
    // Made on the first call, which C++ lets one thread do while others wait, and never deleted:
    // the detached threads hold `this` for the rest of the process.
    static Velqon* const instance = new Velqon(defaultPorts());
    return instance;
}

namespace {

// Builds the broadcaster's functions from the hub's. Socket 0 in the reply sends a change to all
// pages. Without `armBroadcast`, `schedule` stays empty.
CameraBroadcasts::Ports broadcastPorts(const Velqon::Ports& ports) {
    CameraBroadcasts::Ports out;
    out.send = [](const char* action, const String& summary) { Velqon::sendWebSocketReply(0, action, "", summary); };
    if (ports.armBroadcast) {
        // The arming function is copied into the closure, so it doesn't depend on the `ports`
        // argument after this call returns.
        out.schedule = [arm = ports.armBroadcast](std::chrono::milliseconds delay, std::function<void()> job) {
            arm(static_cast<int>(delay.count()), std::move(job));
        };
    }
    out.now = ports.now;
    return out;
}

}  // namespace

// The broadcaster is built from the member `ports`, not from the moved-out argument. Members are
// initialised in the order the class declares them, so `ports` has to be declared before
// `cameraBroadcasts`.
Velqon::Velqon(Ports newPorts)
    : ports(std::move(newPorts)),
      cameraBroadcasts(broadcastPorts(ports), std::chrono::milliseconds(kCameraBroadcastIntervalMs)) {}

// Brings the hub up in a fixed order and blocks for at least the half second of the pause. A path
// of "/opt/hub" puts the files in "/opt/hub/hub-files/". The web server and the detectors start on
// a thread of their own, so they may not be ready when this returns.
void Velqon::start(const String& path, const String& listen, const String& zwave) {
    const String files = path + "/hub-files/";
    {
        // The lock covers just these copies. Holding it through the core's start and the pause
        // would block other threads that need the hub's state.
        std::lock_guard<std::recursive_mutex> guard(mutex);
        filesPath = files;
        listenAddress = listen;
        zwavePort = zwave;
    }
    Log::d("Velqon", "starting the core in " + files);
    ports.makeDir(files);
    ports.startCore(files);
    // The settings store lives in the files folder, so the models follow the core's start;
    // the start-up thread that makes the detectors from them starts only below.
    if (ports.loadModels) ports.loadModels();
    ports.sleep(500);
    {
        const bool linked = ports.isLoggedIn();
        const uint64_t resets = ports.accountResets ? ports.accountResets() : 0;
        std::lock_guard<std::recursive_mutex> guard(mutex);
        hubStatus = linked ? HUB_STATUS_LINKED : HUB_STATUS_NOT_LINKED;
        // This count is the baseline for getHubStatus: just a later change of it is taken as an
        // account reset.
        seenAccountResets = resets;
    }
    // The web server needs its delegate before the start-up thread serves it.
    ports.becomeWebSocketDelegate(*this);
    // An engine that is already set is kept.
    if (!cameraEngine) cameraEngine = ports.cameraEngine();
    // The copy is made under the registry's lock; the announcements reach no page yet.
    for (const std::shared_ptr<Camera>& camera : ports.cameras->addListener(this)) onCameraAdded(camera);
    ports.startStartupThread(*this);
    if (zwave.isNotEmpty() && zwave != String("null")) {
        // 0 means the port didn't open. The start goes on without it, and the thread below keeps
        // trying, so a stick plugged in later is still taken up.
        if (ports.openZWavePort(zwave) != 0) ports.startZwave();
        const int retryMs = zwaveRetryMs(ports.zwaveRetrySetting ? ports.zwaveRetrySetting() : 0);
        // This loop has no end and uses `this`, so the object must outlive it. It watches the port
        // name given here, copied into the closure.
        ports.startThread([this, zwave, retryMs] {
            for (;;) {
                ports.sleep(retryMs);
                watchZWavePort(zwave);
            }
        });
    }
}

// The setting can shorten the wait but not lengthen it: values from 100 up to just below
// kZWaveRetryMs are used as they are. 0, 99 or a negative number gives kZWaveRetryMs, so a bad
// setting can't turn the watch loop into a busy one.
int Velqon::zwaveRetryMs(int setting) {
    constexpr int kShortestMs = 100;
    return setting >= kShortestMs && setting < kZWaveRetryMs ? setting : kZWaveRetryMs;
}

// One round of the watch: nothing happens while the port is open or when opening fails again. The
// library is started just after a successful reopening, so it isn't started anew each round.
void Velqon::watchZWavePort(const String& port) {
    if (ports.zwavePortOpen()) return;
    if (ports.openZWavePort(port) == 0) return;
    Log::d("Velqon", "Z-Wave port " + port + " opened again: the library starts on it");
    ports.startZwave();
}

void Velqon::startupThread() {
    // The detectors first: the page and "/ping" answer once both were tried.
    createSoundDetector();
    createObjectDetector();
    String listen;
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        // The address is copied out so that `mutex` is free while the server starts; page requests
        // need it for their answers.
        listen = listenAddress;
    }
    Log::d("Velqon", "serving the local page at " + listen);
    WebSocket::getInstance()->start(listen.str());
}

// Does nothing once a detector is there. The release store makes the engine's set-up visible to a
// thread that loads the pointer with acquire order.
void Velqon::createSoundDetector() {
    if (getSoundDetector()) return;
    TensorFlowAudioEngine::setLogFunc(::log);
    soundDetector.store(TensorFlowAudioEngine::getInstance(audio_model, audio_label), std::memory_order_release);
}

void Velqon::createObjectDetector() {
    if (getObjectDetector()) return;
    TensorFlowEngine::setLogFunc(::log);
    TensorFlowEngine* engine = TensorFlowEngine::getInstance(std::string(image_model), std::string(image_label));
    // With no engine, nothing is stored, so the hub runs on without object detection and a later
    // call would try again.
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

// Gives the status after bringing it up to date, so asking can change it: an account reset lowers
// it, a known account raises it. It takes `mutex` itself, which is recursive, so callers may
// already hold it.
int Velqon::getHubStatus() {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // The core reset the account (a refused relogin, the cloud's notice, a factory
    // default): the hub is no longer linked, whatever the page saw before.
    if (const uint64_t resets = ports.accountResets ? ports.accountResets() : 0; resets != seenAccountResets) {
        seenAccountResets = resets;
        hubStatus = HUB_STATUS_NOT_LINKED;
        // The account flag and the account id must both be cleared here. Either one left set would
        // make the checks below raise the status to linked again in the same call.
        Global::hasAccount = false;
        ports.hub->accountId = 0;
        ports.hub->hubId = 0;
        ports.hub->isLinked = false;
    }
    // A status already at HUB_STATUS_LINKED or above is kept, so these checks lift a lower one and
    // overwrite nothing else.
    if (Global::hasAccount && hubStatus < HUB_STATUS_LINKED) hubStatus = HUB_STATUS_LINKED;
    if (ports.hub->accountId > 0 && hubStatus < HUB_STATUS_LINKED) hubStatus = HUB_STATUS_LINKED;
    return hubStatus;
}

// Sends a request that consists of its type alone, with no payload member.
void Velqon::sendToCore(const char* type) {
    JSONObject message;
    message.put("type", String(type));
    ports.sendToCore(message.toString());
}

// Sorts the core's messages by type and hands them to the hub record or the camera registry. Text
// that is not a JSON object, or has no type, is dropped, and so is a type not named below. `mutex`
// is taken per branch, not for the whole call, because the requests sent on READY can bring
// further messages into this method before it returns.
void Velqon::on_service_message(const String& text) {
    JSONObject message(text);
    if (!message.value().isObject() || !message.has("type")) return;
    const String type = message.getString("type");

    // The answers come back nested in these calls, the camera list before the login.
    if (type == String("READY") && !Global::isServiceReady.exchange(true)) {
        // From here the core takes the page's requests (it drops those sent before).
        Log::d("Velqon", "the core is ready");
        sendToCore("GET_CAMERA_LIST");
        sendToCore("GET_LOGIN_INFO");
    }
    // A message without a payload, such as a bare READY, ends here.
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
        // This payload is a list, so the object check of the other types would reject it;
        // onCameraList checks for an array itself.
        onCameraList(payload);
    } else if (type == String("EVENT_BROADCAST")) {
        if (isObject) onEventBroadcast(payload);
    } else if (type == String("SECURITY_STATUS_BROADCAST")) {
        // Parsed and left alone.
    } else if (type == String("ONVIF_DISCOVERY")) {
        if (!isObject) return;
        const Camera camera(Camera::onvifDiscovery, payload);
        // An ONVIF discovery counts as listed when its address or its uuid is known. The brand
        // discovery below compares the address and the MAC address instead.
        addOrUpdate(camera, ports.cameras->hasCameraIp(camera.ip_address) || ports.cameras->hasCameraUuid(camera.uuid));
    } else if (type == String("ONVIF_BRAND_DISCOVERY")) {
        if (!isObject) return;
        const Camera camera(Camera::vendorDiscovery, payload);
        addOrUpdate(camera,
                    ports.cameras->hasCameraIp(camera.ip_address) || ports.cameras->hasCameraMac(camera.mac_address));
    } else if (type == String("ONVIF_CAMERA_STREAMS")) {
        if (isObject) ports.cameras->onEventBroadcast(type, payload);
    } else if (type.startsWith("ONVIF_CAMERA_EVENT") || type.startsWith("LINK_ACCOUNT")) {
        // These types are matched by their beginning, so longer names with the same start take
        // this path too.
        if (isObject) ports.cameras->onEventBroadcast(type, payload);
    }
}

// The pace is kept per camera address and limits additions alone; news of a listed camera goes
// through at once. An addition the pace holds back is dropped, and the camera has to be discovered
// again to be added.
void Velqon::addOrUpdate(const Camera& camera, bool listed) {
    // A discovery the registry refuses is not retried.
    if (listed) {
        ports.cameras->updateCamera(camera);
    } else if (newCameraPace.allow(camera.ip_address.str(), System::currentTimeMillis())) {
        // Forged sources on one network add a few cameras a cycle, not thousands at once.
        ports.cameras->addCamera(camera);
    }
}

// Takes the core's list one record at a time, so a bad element is skipped and the rest still
// count. A refused addition is treated as a camera already listed and becomes an update. Cameras
// absent from the list are not removed here.
void Velqon::onCameraList(JSONObject payload) {
    if (!payload.value().isArray()) return;
    const JSONArray list(payload.value());
    for (int i = 0; i < list.length(); ++i) {
        const JSONObject element = list.getJSONObject(i);
        // A number or a text in the list is no camera record.
        if (!element.value().isObject()) continue;
        const Camera camera(element);
        CameraList& cameras = *ports.cameras;
        // Added unless a listed camera is this one: another account camera sharing its MAC
        // address or uuid (a recorder's channels) is not.
        if (!cameras.addCamera(camera)) cameras.updateCamera(camera);
    }
}

// Handles account changes by their kind. Camera changes go to the registry, and hub changes are
// applied to the hub record under `mutex`.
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
        // While the hub has no id, the first record with one is taken as this hub. Once it has id
        // 7, an edit of hub 7 changes just the name, and a record for hub 9 is ignored.
        if (ports.hub->hubId == 0 && id != 0) {
            takeHub(info);
        } else if (kind == String("hub edit") && id != 0 && id == ports.hub->hubId) {
            ports.hub->name = info.getString("name");
        }
    }
}

// The caller holds `mutex`. Setting the account flag and id here is what makes the next
// getHubStatus report the hub as linked.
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

// ---- The local page ----

namespace {

constexpr int kLinkAccountTimeoutMs = 45000;
// Looks for an added camera come at about 3, 6, 9, 12 and 15 seconds. When the fifth finds nothing
// the page gets its time-out answer, so the two numbers together set a wait of 15 seconds.
constexpr int kAddCameraPollMs = 3000;
constexpr int kAddCameraPolls = 5;

const char* const kCameraAdded = "The camera has been added!";
const char* const kLinkFailed = "Link account failed, please try again later!";
const char* const kStreamsBusy = "The hub is checking another camera, please try again later!";
const char* const kStreamsLost = "The camera check took too long, please try again!";
// A stream query still pending this long lost its answer (its address was replaced by a
// camera addition, or its test could not run): the next one may go ahead.
constexpr std::chrono::seconds kCameraStreamsStale{120};

// A command's arguments read from the page's message: an absent or null member reads as the
// empty text or 0; a member of another JSON kind spoils the command, which is then dropped.
class Arguments {
public:
    // Keeps a reference to the message, so the message must outlive this object.
    explicit Arguments(const MYJson::Value& message) : m_message(message) {}
    String text(const char* key) {
        const MYJson::Value& value = JsonRead::member(m_message, key);
        if (value.isNull()) return "";
        // A member of the wrong kind still reads as empty, so a command can read all its arguments
        // first and ask ok() once at the end.
        if (!value.isString()) return spoil();
        return value.asString();
    }
    int number(const char* key) {
        const MYJson::Value& value = JsonRead::member(m_message, key);
        if (value.isNull()) return 0;
        // The comma marks the command as spoilt and then gives 0 as the value.
        if (!value.isInt()) return spoil(), 0;
        return value.asInt();
    }
    bool ok() const { return m_ok; }

private:
    String spoil() {
        m_ok = false;
        return "";
    }
    const MYJson::Value& m_message;
    bool m_ok = true;
};

using Action = void (*)(Velqon& app, const MYJson::Value& message, unsigned long long socketId);

// Ties an action's name to its code. `run` is a plain function pointer, so the lambdas in the
// table must capture nothing and get the hub, the message and the socket as arguments.
struct ActionEntry {
    const char* name;
    Action run;
};

// The page's command-0 actions.
const ActionEntry kActions[] = {
    {"closeSocket", [](Velqon&, const MYJson::Value&, unsigned long long id) { WebSocket::getInstance()->removeSocket(id); }},
    {"getHubStatus", [](Velqon& app, const MYJson::Value&, unsigned long long id) { app.getHubStatus(id); }},
    {"getHubInfo", [](Velqon& app, const MYJson::Value&, unsigned long long id) { app.getHubInfo(id); }},
    {"linkAccount",
     [](Velqon& app, const MYJson::Value& m, unsigned long long id) {
         Arguments a(m);
         const String username = a.text("username"), password = a.text("password"), authCode = a.text("authCode");
         if (a.ok()) app.linkAccount(username, password, authCode, id);
     }},
    {"getONVIFCameraStreams",
     [](Velqon& app, const MYJson::Value& m, unsigned long long id) {
         Arguments a(m);
         const String ip = a.text("ipAddress"), username = a.text("username"), password = a.text("password");
         const int port = a.number("port");
         if (a.ok()) app.getONVIFCameraStreams(ip, port, username, password, id);
     }},
    {"checkRTSPCameraVideoUrl",
     [](Velqon& app, const MYJson::Value& m, unsigned long long id) {
         Arguments a(m);
         const String username = a.text("username"), password = a.text("password"), ip = a.text("ip");
         const int port = a.number("port");
         const String path = a.text("path"), subPath = a.text("subPath");
         const int snapshotPort = a.number("snapshotPort");
         const String snapshotPath = a.text("snapshotPath");
         if (a.ok())
             app.checkRTSPCameraVideoUrl(username, password, ip, port, path, subPath, snapshotPort, snapshotPath, id);
     }},
    {"addCamera",
     [](Velqon& app, const MYJson::Value& m, unsigned long long id) {
         const MYJson::Value& data = JsonRead::member(m, "cameraData");
         // addCamera works on the inner payload, so a message without that object is dropped here.
         if (data.isObject() && JsonRead::member(data, "payload").isObject()) app.addCamera(JSONObject(data), id);
     }},
};

}  // namespace

// Entry point for text from a page. The bytes are copied by length, so they need no closing zero.
// Text that is not JSON, or carries no whole-number command, gets no reply.
void Velqon::onWebSocketData(unsigned long long socketId, const void* data, int length) {
    if (!data || length < 0) return;
    const std::string text(static_cast<const char*>(data), static_cast<size_t>(length));
    const MYJson::Value message = jsonFromString(text);
    // The socket is registered before a handler runs, and even when the text turns out to be no
    // command.
    WebSocket::getInstance()->addOrUpdateSocket(socketId);
    const MYJson::Value& command = JsonRead::member(message, "command");
    if (!command.isInt()) return;
    if (command.asInt() == 13) {
        // The raw text is passed on, not the parsed message, and this command never reaches the
        // action table.
        ports.onWebRTCEvent(text, socketId);
        return;
    }
    if (command.asInt() != 0) return;
    const MYJson::Value& action = JsonRead::member(message, "action");
    if (!action.isString()) return;
    // The close notice: the page's peer sessions end with it.
    if (action.asString() == "closeSocket" && ports.onPageClosed) ports.onPageClosed(socketId);
    // Names must match exactly, and an unknown action is ignored without a reply.
    for (const ActionEntry& entry : kActions) {
        if (action.asString() == entry.name) {
            entry.run(*this, message, socketId);
            return;
        }
    }
}

// Builds the answer to a page. `result` goes out as text, so a JSON result is a string inside the
// reply and the page has to parse it again. Socket 0 addresses all pages, which is why a pending
// slot must be checked for 0 before it is used here.
void Velqon::sendWebSocketReply(unsigned long long socketId, const String& action, const String& error,
                                const String& result) {
    MYJson::Value reply(MYJson::objectValue);
    reply["command"] = 0;
    reply["action"] = action.str();
    reply["error"] = error.str();
    reply["result"] = result.str();
    const std::string text = jsonToString(reply);
    if (socketId == 0)
        WebSocket::getInstance()->sendDataToAll(text);
    else
        WebSocket::getInstance()->sendData(socketId, text);
}

String Velqon::hubName() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return ports.hub->name;
}

JSONObject Velqon::hubStatusObject() {
    // The status is asked first because getHubStatus may clear the account id after a reset. Read
    // the other way round, the object could pair an old account with a status of not linked.
    const int status = getHubStatus();
    std::lock_guard<std::recursive_mutex> guard(mutex);
    JSONObject object;
    object.put("hub_id", 0);
    object.put("hub_name", ports.hub->name);
    object.put("account_id", ports.hub->accountId);
    object.put("hub_status", status);
    return object;
}

void Velqon::getHubStatus(unsigned long long socketId) {
    sendWebSocketReply(socketId, "getHubStatusCallback", "", hubStatusObject().toString());
}

void Velqon::getHubInfo(unsigned long long socketId) {
    JSONObject info = hubStatusObject();
    // The name is read before the registry's lock is taken, as hubName needs `mutex` and the two
    // locks are not to be held together here.
    const String name = hubName();
    JSONArray list;
    {
        // The listed records' texts are read under the registry's lock, `mutex` not held.
        std::lock_guard<std::recursive_mutex> guard(ports.cameras->getLock());
        for (const std::shared_ptr<Camera>& camera : ports.cameras->getCameras())
            list.put(cameraSummary(*camera, name, true));
    }
    info.put("cameras", list);
    sendWebSocketReply(socketId, "getHubInfoCallback", "", info.toString());
}

// Answers at once when the hub is already linked or a field is empty, checked in the order user
// name, password, code. Otherwise the sign-in goes to the core, and the answer comes later through
// onCameraEvent or from linkAccountTimeout, whichever is first.
void Velqon::linkAccount(const String& username, const String& password, const String& authCode,
                         unsigned long long socketId) {
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        const unsigned long long pending = linkAccountSocketId;
        linkAccountSocketId = socketId;
        bool answered = true;
        if (getHubStatus() >= HUB_STATUS_LINKED)
            sendWebSocketReply(socketId, "linkAccountCallback", "", "OK");
        else if (username.isEmpty())
            sendWebSocketReply(socketId, "linkAccountCallback", "Email or Username cannot be empty!", "NO");
        else if (password.isEmpty())
            sendWebSocketReply(socketId, "linkAccountCallback", "Password cannot be empty!", "NO");
        else if (authCode.isEmpty())
            sendWebSocketReply(socketId, "linkAccountCallback", "Auth code cannot be empty!", "NO");
        else
            answered = false;
        if (answered) {
            linkAccountSocketId = 0;
            return;
        }
        if (pending != 0) {
            // A sign-in is under way: every new one would restart it and save the settings
            // again. The newer page is told to try later; the pending one keeps its answer.
            linkAccountSocketId = pending;
            sendWebSocketReply(socketId, "linkAccountCallback", kLinkFailed, "NO");
            return;
        }
    }
    JSONObject payload;
    payload.put("username", username);
    payload.put("password", password);
    payload.put("authCode", authCode);
    JSONObject message;
    message.put("type", String("LINK_ACCOUNT"));
    message.put("payload", payload);
    // Sent after the lock is released, so other threads can use the hub's state while the core
    // works on it.
    ports.sendToCore(message.toString());
    // If the core has already answered by now, the slot is empty and the time-out does nothing
    // when it fires.
    ports.armTimeout(PageWait::linkAccount, kLinkAccountTimeoutMs, [this] { linkAccountTimeout(); });
}

// Notes who asked and for which camera, then sends the query to the core. onCameraStreams takes
// the answer; if that is good, a stream test follows, and the query counts as pending until the
// test ends it.
void Velqon::getONVIFCameraStreams(const String& ip, int port, const String& username, const String& password,
                                   unsigned long long socketId) {
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        const auto now = ports.now ? ports.now() : std::chrono::steady_clock::now();
        if (cameraStreamsSocketId != 0) {
            // A query 119 seconds old still blocks a new one; at 120 seconds it counts as lost and
            // gives way.
            if (now - cameraStreamsSince < kCameraStreamsStale) {
                // One query at a time: the newer page is told to try later, the pending one
                // keeps its answer.
                sendWebSocketReply(socketId, "onCameraChecking", "", kStreamsBusy);
                sendWebSocketReply(socketId, "getONVIFCameraStreamsCallback", kStreamsBusy, "");
                return;
            }
            // This answers the older page and also empties the slot and the pending details. It
            // must therefore come before the new values are stored, or it would wipe them.
            replyCameraStreamsFailure(kStreamsLost);
        }
        // The address is what onCameraStreams compares an answer with. addCamera stores its own
        // address in the same field.
        pendingCameraIp = ip;
        pendingCameraUsername = username;
        pendingCameraPassword = password;
        cameraStreamsSocketId = socketId;
        cameraStreamsSince = now;
    }
    JSONObject payload;
    payload.put("id", 0);
    payload.put("uuid", String("uuid"));
    payload.put("ip", ip);
    payload.put("port", port);
    payload.put("username", username);
    payload.put("password", password);
    JSONObject message;
    message.put("type", String("ONVIF_GET_STREAMS"));
    message.put("payload", payload);
    ports.sendToCore(message.toString());
}

void Velqon::checkRTSPCameraVideoUrl(const String& username, const String& password, const String& ip, int port,
                                     const String& path, const String& subPath, int snapshotPort,
                                     const String& snapshotPath, unsigned long long socketId) {
    // The slot is overwritten even while a test runs, so the answers of a running test go to the
    // page that asked last.
    setCheckVideoUrlSocketId(socketId);
    ManualCameraTestInput input;
    input.username = username;
    input.password = password;
    input.ip = ip;
    // An absent port reads as 0, which stands for the usual one: 554 for RTSP here and 80 for the
    // snapshot below.
    input.port = port == 0 ? 554 : port;
    input.path = path;
    input.subPath = subPath;
    input.snapshotPort = snapshotPort == 0 ? 80 : snapshotPort;
    input.snapshotPath = snapshotPath;
    startManualTest(input);
}

void Velqon::addCamera(JSONObject cameraData, unsigned long long socketId) {
    JSONObject payload = cameraData.getJSONObject("payload");
    if (!payload.value().isObject()) return;
    const String ip = JsonRead::readString(payload.value(), "ip");
    {
        // A camera already listed at that address is reached on its own port; the last wins.
        std::lock_guard<std::recursive_mutex> guard(ports.cameras->getLock());
        for (const std::shared_ptr<Camera>& camera : ports.cameras->getCameras()) {
            // The port the page sent is replaced: a listed camera with http_port 8080 gives 8080,
            // and one with 0 gives 80. Without a listed camera at that address the page's port
            // stays.
            if (camera->ip_address == ip) payload.put("port", camera->http_port != 0 ? camera->http_port : 80);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        addCameraSocketId = socketId;
        pendingCameraIp = ip;
        // The slot was filled just above, so it is emptied again here. Otherwise this failed
        // request would look like a pending addition.
        if (JsonRead::readString(payload.value(), "name").empty()) {
            sendWebSocketReply(socketId, "addCameraCallback", "Camera name cannot be empty!", "");
            addCameraSocketId = 0;
            pendingCameraIp = "";
            return;
        }
    }
    // Only the camera addition is the page's to ask for, whatever type it set.
    cameraData.put("type", String("ONVIF_ADD_CAMERA"));
    cameraData.put("payload", payload);
    ports.sendToCore(cameraData.toString());
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // The new round number retires the looks of an earlier addition. If the camera was already
    // reported during the send, the slot is empty and these looks send no answer.
    armAddCameraLook(++addCameraRound, 1);
}

// The caller holds `mutex`, which guards the round number. A look that belongs to an older round
// arms no successor, so its chain ends here.
void Velqon::armAddCameraLook(unsigned round, int look) {
    if (round != addCameraRound) return;
    ports.armTimeout(PageWait::addCamera, kAddCameraPollMs, [this, round, look] { addCameraLook(round, look); });
}

void Velqon::startManualTest(const ManualCameraTestInput& input) {
    std::shared_ptr<CameraStreamTests> tests = getCameraStreamTests();
    if (!tests) {
        Log::d("Velqon", "no camera stream tests in this build: the RTSP check of " + input.ip + " is not run");
        return;
    }
    // The job holds its own reference to the tests and a copy of the input, since it runs on after
    // this method has returned.
    startOneAtATime(manualTestRunning, "RTSP check", [this, tests, input] { tests->runManualTest(*this, input); });
}

// onCameraStreams calls this with `mutex` held. The test runs on another thread with a copy of the
// data, so that lock isn't held for the length of the test.
void Velqon::startOnvifTest(const MYJson::Value& cameraData) {
    std::shared_ptr<CameraStreamTests> tests = getCameraStreamTests();
    if (!tests) {
        Log::d("Velqon", "no camera stream tests in this build: the ONVIF stream test is not run");
        return;
    }
    startOneAtATime(onvifTestRunning, "ONVIF stream test",
                    [this, tests, cameraData] { tests->runOnvifTest(*this, cameraData); });
}

// Runs the job on a new thread unless one of its kind is still running. The flag is claimed with
// an exchange, so of two callers at once just one starts a thread. `running` is used by reference
// from that thread and must outlive it.
void Velqon::startOneAtATime(std::atomic<bool>& running, const char* what, std::function<void()> job) {
    if (running.exchange(true)) {
        Log::d("Velqon", String("a ") + what + " runs: the newer page takes its answers");
        return;
    }
    // Clears the flag when the job ends, which lets the next test start.
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
    };
    try {
        ports.startThread([&running, job = std::move(job)] {
            Clear clear{running};
            job();
        });
    } catch (const std::system_error& error) {
        // Without a thread no Clear object exists, so the flag is reset by hand. Left set, it
        // would block this kind of test for good.
        running = false;
        Log::d("Velqon", String("no thread for the ") + what + ": " + error.what());
    }
}

// The record is copied under the registry's lock and summarised after it is released, because
// hubName takes `mutex`. The broadcaster gets the finished text and decides when it goes out.
void Velqon::broadcastCamera(CameraBroadcasts::Change change, const std::shared_ptr<Camera>& camera) {
    Camera copy;
    {
        std::lock_guard<std::recursive_mutex> guard(ports.cameras->getLock());
        copy = *camera;
    }
    cameraBroadcasts.note(camera, change, cameraSummary(copy, hubName(), false).toString());
}

void Velqon::onCameraAdded(std::shared_ptr<Camera> camera) { broadcastCamera(CameraBroadcasts::Change::added, camera); }
void Velqon::onCameraUpdated(std::shared_ptr<Camera> camera) {
    broadcastCamera(CameraBroadcasts::Change::updated, camera);
}
void Velqon::onCameraRemoved(std::shared_ptr<Camera> camera) {
    broadcastCamera(CameraBroadcasts::Change::removed, camera);
}

// Takes results the camera registry passes to its listeners. A result with no page waiting in its
// slot is dropped.
void Velqon::onCameraEvent(String type, JSONObject payload) {
    if (type == String("ONVIF_CAMERA_STREAMS")) {
        onCameraStreams(payload);
    } else if (type == String("CAMERA_ADD")) {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        // Just a camera at the awaited address answers the page. Emptying the slot makes the looks
        // still to come end without a second answer. This event names the address "ip_address",
        // the stream answer "ip".
        if (String(JsonRead::readString(payload.value(), "ip_address")) == pendingCameraIp && addCameraSocketId != 0) {
            sendWebSocketReply(addCameraSocketId, "addCameraCallback", "", kCameraAdded);
            addCameraSocketId = 0;
            pendingCameraIp = "";
        }
    } else if (type == String("LINK_ACCOUNT")) {
        std::lock_guard<std::recursive_mutex> guard(mutex);
        // The sign-in was already answered, for instance by its time-out, so this result changes
        // neither the page nor the status.
        if (linkAccountSocketId == 0) return;
        if (JsonRead::readInt(payload.value(), "status") == 1) {
            hubStatus = HUB_STATUS_JUST_LINKED;
            sendWebSocketReply(linkAccountSocketId, "linkAccountCallback", "", "OK");
        } else {
            sendWebSocketReply(linkAccountSocketId, "linkAccountCallback",
                               JsonRead::readString(payload.value(), "message"), "NO");
        }
        linkAccountSocketId = 0;
    }
}

// Takes the core's answer to a stream query. An answer for another address, or one that arrives
// with no query pending, is ignored. A failure ends the query at once; status 200 leads on to the
// stream test.
void Velqon::onCameraStreams(JSONObject payload) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (String(JsonRead::readString(payload.value(), "ip")) != pendingCameraIp || cameraStreamsSocketId == 0) return;
    const MYJson::Value& rawData = JsonRead::member(payload.value(), "camera_data");
    // The camera's data is JSON text inside a string. Anything else becomes an empty object, so
    // the reads below find no reason and no streams but still work.
    MYJson::Value data = rawData.isString() ? jsonFromString(rawData.asString()) : MYJson::Value();
    if (!data.isObject()) data = MYJson::Value(MYJson::objectValue);
    const String reason = JsonRead::readString(data, "FailedReason");
    const int status = JsonRead::readInt(payload.value(), "status_code");
    auto failure = [&](const char* fallback) {
        // A reason given with the camera's data goes before the general text for the status.
        replyCameraStreamsFailure(reason.isNotEmpty() ? reason : String(fallback));
    };
    // Compared before the test for 0 and below, so the busy code gets its own message whatever its
    // sign. The reason in the data is not used for it.
    if (status == kCameraStreamsBusy) {
        replyCameraStreamsFailure(kStreamsBusy);
    } else if (status <= 0) {
        failure("Cannot connect to your camera, please make sure it is in the same subnet or ONVIF is enabled!");
    } else if (status == 400) {
        failure("Camera authentication is failed!, please make sure the user has ONVIF permission or login is correct!");
    } else if (status == 404) {
        failure("Camera's ONVIF support may be not enabled!");
    } else if (status == 401) {
        failure("Camera ONVIF authentication is failed!, please make sure the user has ONVIF permission or login "
                "is correct!");
    } else if (status == 200) {
        const MYJson::Value& found = JsonRead::member(data, "Streams");
        // The list is copied before the member is removed, as `found` refers into `data` and would
        // dangle afterwards. A missing list becomes an empty one, so the test receives an array
        // under "streams" either way.
        const MYJson::Value streams = found.isArray() ? found : MYJson::Value(MYJson::arrayValue);
        data.removeMember("Streams");
        data["streams"] = streams;
        // The query stays pending until the test answers it.
        startOnvifTest(data);
    } else {
        replyCameraStreamsFailure("Please check the user permission or login details!");
    }
}

// Ends the pending query with two messages: the text as a checking note, then as the error of the
// final callback. Clearing the slot and the details makes a late answer for this camera be
// ignored. It locks `mutex` again, which callers already holding it may do because it is
// recursive.
void Velqon::replyCameraStreamsFailure(const String& message) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (cameraStreamsSocketId == 0) return;
    sendWebSocketReply(cameraStreamsSocketId, "onCameraChecking", "", message);
    sendWebSocketReply(cameraStreamsSocketId, "getONVIFCameraStreamsCallback", message, "");
    cameraStreamsSocketId = 0;
    pendingCameraIp = "";
    pendingCameraUsername = "";
    pendingCameraPassword = "";
}

void Velqon::linkAccountTimeout() {
    // A result that came first has emptied the slot.
    std::lock_guard<std::recursive_mutex> guard(mutex);
    if (linkAccountSocketId == 0) return;
    sendWebSocketReply(linkAccountSocketId, "linkAccountCallback", kLinkFailed, "NO");
    linkAccountSocketId = 0;
}

// One look for the camera being added: it answers when the camera is found, else asks the core for
// a fresh list and arms the next look. The fifth look arms no other and falls through to the
// time-out answer.
void Velqon::addCameraLook(unsigned round, int look) {
    const String ip = getPendingCameraIp();
    bool found = false;
    {
        std::lock_guard<std::recursive_mutex> guard(ports.cameras->getLock());
        for (const std::shared_ptr<Camera>& camera : ports.cameras->getCameras()) {
            // Only a camera the cloud has given an id counts as added.
            if (camera->ip_address == ip && camera->id > 0) found = true;
        }
    }
    if (!found) {
        // Sent with neither lock held. The list that comes back updates the registry, where the
        // next look can find the camera.
        sendToCore("GET_CAMERA_LIST");
        if (look < kAddCameraPolls) {
            std::lock_guard<std::recursive_mutex> guard(mutex);
            armAddCameraLook(round, look + 1);
            return;
        }
    }
    std::lock_guard<std::recursive_mutex> guard(mutex);
    // A newer addition has looks of its own, which answer it.
    if (addCameraSocketId == 0 || round != addCameraRound) return;
    sendWebSocketReply(addCameraSocketId, "addCameraCallback", "", found ? kCameraAdded : "Add camera timeout");
    addCameraSocketId = 0;
    pendingCameraIp = "";
}

// This and the accessors below lock for one read or write each. A get followed by a set is
// therefore not one step, and another thread can change the value in between.
unsigned long long Velqon::getCheckVideoUrlSocketId() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return checkVideoUrlSocketId;
}
void Velqon::setCheckVideoUrlSocketId(unsigned long long socketId) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    checkVideoUrlSocketId = socketId;
}
unsigned long long Velqon::getCameraStreamsSocketId() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return cameraStreamsSocketId;
}
// Setting 0 marks the query as answered, so the next one may start at once. The pending address
// and login stay as they are.
void Velqon::setCameraStreamsSocketId(unsigned long long socketId) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    cameraStreamsSocketId = socketId;
}
unsigned long long Velqon::getAddCameraSocketId() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return addCameraSocketId;
}
unsigned long long Velqon::getLinkAccountSocketId() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return linkAccountSocketId;
}
// Returns a copy, so the caller can go on using the text after another request has replaced it.
String Velqon::getPendingCameraIp() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return pendingCameraIp;
}
void Velqon::setPendingCameraIp(const String& ip) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    pendingCameraIp = ip;
}
// The login belongs to the stream query pending now. It is empty after a failure has ended that
// query, so a test should read it before it reports one.
String Velqon::getPendingCameraUsername() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return pendingCameraUsername;
}
void Velqon::setPendingCameraUsername(const String& username) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    pendingCameraUsername = username;
}
String Velqon::getPendingCameraPassword() const {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    return pendingCameraPassword;
}
void Velqon::setPendingCameraPassword(const String& password) {
    std::lock_guard<std::recursive_mutex> guard(mutex);
    pendingCameraPassword = password;
}
