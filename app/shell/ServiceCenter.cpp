/*
 * Turns the JSON texts of the application into calls on the account session, the ONVIF service,
 * the settings store and the cloud link, and builds the JSON texts that go back. onMessage checks
 * the ready gate and the message type, then calls a service directly or hands the payload to
 * accountGuide or addOnvifCamera. Answers leave through sendMessage, which copies the receiver
 * under the instance's mutex and calls it after unlocking. Until ready() has run, application
 * messages have no effect, while messages to the application already pass. The member service's
 * origin belongs to the whole process and has a mutex of its own.
 */
#include "app/shell/ServiceCenter.h"

#include <climits>
#include <utility>
#include <vector>

#include "app/camera/OnvifService.h"
#include "app/shell/CoreEntry.h"
#include "app/shell/ServiceMessage.h"
#include "core/account/AccountData.h"
#include "core/account/HubData.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/UserDefault.h"

#ifndef VELQON_MEMBER_SERVICE_ORIGIN
#define VELQON_MEMBER_SERVICE_ORIGIN ""
#endif

namespace {

// Guards g_memberServiceOrigin, which starts from the build setting. The accessors are static, so
// the mutex of an instance could not serve them.
std::mutex g_originMutex;
std::string g_memberServiceOrigin = VELQON_MEMBER_SERVICE_ORIGIN;

constexpr const char* kAppGuidePath = "/member/send_app_guide.php";
constexpr int64_t kGuideTimeoutSeconds = 5;
constexpr int64_t kGuideConnectSeconds = 5;

// Built by hand rather than with ServiceMessage::make, which would add a "payload" member; READY
// carries only its type.
std::string readyMessage() {
    MYJson::Value message(MYJson::objectValue);
    message["type"] = "READY";
    return jsonToString(message);
}

// One element of the page's stream list.
struct StreamEntry {
    int width = 0;
    int height = 0;
    std::string videoProtocol;
    int videoPort = 0;
    std::string videoPath;
    int snapshotPort = 0;
    std::string snapshotPath;
};

// The first 720-line stream; else the last 1080-line one; else the lowest, the first of
// equal ones. Never null for a list that is not empty.
const StreamEntry* chooseStream(const std::vector<StreamEntry>& streams) {
    // Points into the caller's vector, so the list must outlive the result and must not grow while
    // it is in use.
    const StreamEntry* chosen = nullptr;
    int chosenHeight = INT_MAX;
    for (const StreamEntry& stream : streams) {
        // Ends the walk at once, so 720 wins even after a 1080 was taken: heights 1080, 720 give
        // the 720 entry.
        if (stream.height == 720) {
            chosen = &stream;
            break;
        }
        // No break here, because a 720 may still follow and a later 1080 replaces an earlier one.
        if (stream.height == 1080) {
            chosen = &stream;
            chosenHeight = stream.height;
        }
        // The test against 1080 keeps lower streams from displacing a 1080 already found: 2160,
        // 1080, 480 gives 1080, while 2160, 480, 360 gives 360. The strict comparison keeps the
        // first of equal heights.
        if (stream.height < chosenHeight && chosenHeight != 1080) {
            chosen = &stream;
            chosenHeight = stream.height;
        }
    }
    // Only a stream as high as the start value escapes the walk.
    return chosen ? chosen : (streams.empty() ? nullptr : &streams.front());
}

// The last true switch of the list sets the mode.
int modeOf(const MYJson::Value& payload, int initial, const std::vector<std::pair<const char*, int>>& switches) {
    // Stays at `initial` when no switch is true. With the notification list, PUSH_MOTION alone
    // gives 1 and a payload without any of the switches gives 3.
    int mode = initial;
    // Walks to the end without stopping, so the order of the list decides between several true
    // switches: OUTDOOR and INDOOR together give 1.
    for (const auto& [key, value] : switches)
        if (JsonRead::readBool(payload, key)) mode = value;
    return mode;
}

}  // namespace

ServiceCenter* ServiceCenter::getInstance() {
    // The initialization of a local static runs once even when several threads arrive together.
    // Holding a pointer means no destructor runs at exit, so threads still running then keep a
    // valid object.
    static ServiceCenter* const instance = new ServiceCenter();
    return instance;
}

void ServiceCenter::setMessageListener(Listener listener) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // A sendMessage that copied the old receiver before this point may still call it after this
    // returns, so whatever the old receiver captures must live on until such calls end.
    m_listener = std::move(listener);
}

void ServiceCenter::setMemberServiceOrigin(const std::string& origin) {
    std::lock_guard<std::mutex> guard(g_originMutex);
    g_memberServiceOrigin = origin;
}

std::string ServiceCenter::memberServiceOrigin() {
    // The lock covers the copy into the return value, so the caller works on its own text while
    // another thread may set a new origin.
    std::lock_guard<std::mutex> guard(g_originMutex);
    return g_memberServiceOrigin;
}

void ServiceCenter::ready() {
    // Before READY goes out: the application answers it with requests in the same call.
    m_isReady = true;
    sendMessage(readyMessage());
}

void ServiceCenter::sendMessage(const std::string& message) {
    Listener listener;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        listener = m_listener;
    }
    // Not under the mutex: the application sends new requests from its receiver.
    if (listener) listener(message);
}

void ServiceCenter::onMessage(const std::string& text) {
    // Early messages are dropped, not queued; the application has to send them again after READY.
    if (!m_isReady) return;
    // Stays a local for the whole handler, since typeValue and payload below are references taken
    // from it.
    const MYJson::Value message = jsonFromString(text);
    if (!JsonRead::hasMember(message, "type")) return;
    const MYJson::Value& typeValue = JsonRead::member(message, "type");
    // A number or a bool is no type name, whatever its text.
    if (!typeValue.isString()) return;
    const std::string type = typeValue.asString();
    const MYJson::Value& payload = JsonRead::member(message, "payload");
    using JsonRead::readInt;
    using JsonRead::readString;

    if (type == "GET_LOGIN_INFO") {
        sendLoginInfo();
    } else if (type == "GET_CAMERA_LIST") {
        // The list held at this moment goes out first, so the page need not wait for the update;
        // the update is called only when there is an account id.
        sendCameraList();
        if (!getAccountId().empty()) AccountData::getInstance()->signIn().updateCameraListData();
    } else if (type == "IS_READY") {
        // Lets an application that missed the first READY, for instance because its receiver was
        // installed later, ask for it again.
        sendMessage(readyMessage());
    } else if (type == "ONVIF_GET_STREAMS") {
        OnvifService::getInstance()->getCameraStreams(readString(payload, "uuid"), readString(payload, "ip"),
                                                      readInt(payload, "port"), readString(payload, "username"),
                                                      readString(payload, "password"));
    } else if (type == "ONVIF_START_PULLEVENTS") {
        OnvifService::getInstance()->startPullEvents(readInt(payload, "id"), readString(payload, "uuid"),
                                                     readString(payload, "ip"), readInt(payload, "port"),
                                                     readString(payload, "username"), readString(payload, "password"));
    } else if (type == "ONVIF_STOP_PULLEVENTS") {
        OnvifService::getInstance()->stopPullEvents(readInt(payload, "id"), readString(payload, "uuid"));
    } else if (type == "ONVIF_ADD_CAMERA") {
        addOnvifCamera(payload);
    } else if (type == "BOX_NETWORK_SETUP") {
        // The stored text is read back as the network set-up; "Object" from a wrong kind
        // would replace it with nonsense.
        if (!payload.isString()) return;
        UserDefault* store = UserDefault::getInstance();
        store->setStringForKey("box_network", payload.asString());
        store->save();
    } else if (type == "BOX_IP_ADDRESS") {
        // This type carries its value beside "type" in the message itself, not inside the payload.
        AccountData::cloudLink()->updateBoxIpAddress(readString(message, "ip_address"));
    } else if (type == "LINK_ACCOUNT") {
        // Nothing is answered from this branch; the outcome goes to the application when
        // accountLoginResult is called.
        AccountData::getInstance()->accountLogin(readString(payload, "username"), readString(payload, "password"),
                                                 readString(payload, "authCode"));
    } else if (type == "ACCOUNT_GUIDE") {
        accountGuide(payload);
    }
}

void ServiceCenter::accountGuide(const MYJson::Value& payload) {
    // One copy serves both the check and the post, so a change of the origin in between cannot
    // split them.
    const std::string origin = memberServiceOrigin();
    if (origin.empty()) {
        log("ACCOUNT_GUIDE: no member service is set; nothing is posted");
        return;
    }
    // A copy, because the caller's payload is const and the uuid is added below. A payload that is
    // no object is replaced by an empty one, and the post then carries the uuid alone.
    MYJson::Value guide = payload.isObject() ? payload : MYJson::Value(MYJson::objectValue);
    // A page's thread: the core's start may be setting the serial number right now.
    const char* serial = cameraSerialNumber();
    // Replaces a uuid the page may have sent; a null serial number becomes an empty text.
    guide["uuid"] = serial ? serial : "";
    // The answer is not read and a failure is not retried.
    KZBUtils::httpPost(origin + kAppGuidePath, jsonToString(guide), kGuideTimeoutSeconds, kGuideConnectSeconds);
}

void ServiceCenter::sendLoginInfo() {
    AccountData* account = AccountData::getInstance();
    // Copied once, so the hub fields below all come from the same record.
    const strTag_Hub_Info hub = account->getHubData()->getHubInfo2();
    MYJson::Value info(MYJson::objectValue);
    info["account_id"] = account->getAccountId();
    info["user_id"] = UserDefault::getInstance()->getIntegerForKey("UserId");
    info["hub_uuid"] = account->getUuid();
    info["hub_name"] = hub.strName;
    info["hub_id"] = hub.iHubId;
    info["hub_type"] = hub.iType;
    info["parameters"] = hub.strParameters;
    info["src_id"] = hub.uAddrId;
    info["is_siren"] = hub.bSiren;
    info["timezone"] = account->getTimezone();
    // The object travels as a text inside the message, so the receiver parses twice: first the
    // message, then its payload.
    sendMessage(ServiceMessage::make("LOGIN_INFO", jsonToString(info)));
}

void ServiceCenter::sendCameraList() {
    // Made as an array from the start, so an account without cameras yields an empty list and not
    // a null.
    MYJson::Value list(MYJson::arrayValue);
    for (const strTag_Camera_Info& camera : AccountData::getInstance()->getCameraList()) {
        MYJson::Value record(MYJson::objectValue);
        record["id"] = camera.iCameraId;
        record["name"] = camera.strName;
        record["username"] = camera.strUserName;
        record["password"] = camera.strPassword;
        record["parameters"] = camera.strParameters;
        // The cast sends the id as an unsigned 32-bit number, whatever integer type the field has;
        // hub_id below is treated alike.
        record["addr_id"] = static_cast<uint32_t>(camera.iAddrId);
        record["type"] = camera.iType;
        record["ip_address"] = camera.strIpAddress;
        record["mac_address"] = camera.strMacAddress;
        record["rtsp_port"] = camera.iRtspPort;
        record["http_port"] = camera.iHttpPort;
        record["date_created"] = camera.strDateCreated;
        record["date_updated"] = camera.strDateUpdated;
        record["hub_id"] = static_cast<uint32_t>(camera.iHubId);
        list.append(record);
    }
    sendMessage(ServiceMessage::make("CAMERA_LIST", jsonToString(list)));
}

// Uses the same type name as the request it answers, LINK_ACCOUNT, and passes status and message
// on unchanged.
void ServiceCenter::accountLoginResult(int status, const std::string& message) {
    MYJson::Value result(MYJson::objectValue);
    result["status"] = status;
    result["message"] = message;
    sendMessage(ServiceMessage::make("LINK_ACCOUNT", jsonToString(result)));
}

// Works in three steps: it reads the page's streams and picks one, fills `parameters` from that
// stream, the hub and the payload, then wraps them as a text in the camera record and sends it.
// onMessage ignores the result, so the page does not learn of a refusal from here.
bool ServiceCenter::addOnvifCamera(const MYJson::Value& payload) {
    using JsonRead::member;
    using JsonRead::readBool;
    using JsonRead::readInt;
    using JsonRead::readString;

    const MYJson::Value& streamList = member(member(payload, "media"), "streams");
    std::vector<StreamEntry> streams;
    // The array test in the condition makes a missing or wrongly typed "streams" count as an empty
    // list, which is refused below.
    for (MYJson::ArrayIndex i = 0; streamList.isArray() && i < streamList.size(); ++i) {
        const MYJson::Value& item = streamList[i];
        streams.push_back({readInt(item, "Width"), readInt(item, "Height"), readString(item, "VideoProtocol"),
                           readInt(item, "VideoPort"), readString(item, "VideoPath"), readInt(item, "SnapshotPort"),
                           readString(item, "SnapshotPath")});
    }
    // Without a stream the record would carry no port, width or path the cloud could use;
    // the page's addition ends by its own time-out.
    const StreamEntry* chosen = chooseStream(streams);
    if (!chosen) {
        log("ONVIF_ADD_CAMERA: no stream in the camera's description; refused");
        return false;
    }

    const strTag_Hub_Info hub = AccountData::getInstance()->getHubData()->getHubInfo2();

    MYJson::Value parameters(MYJson::objectValue);
    // The chosen path goes out under two names, here and as video_url; a change to one needs the
    // other too. The port is likewise doubled, as cameraPort and as the record's rtsp_port.
    parameters["videoAddress"] = chosen->videoPath;
    parameters["cameraHubSRC"] = hub.uAddrId;
    parameters["cameraHubId"] = hub.iHubId;
    parameters["is_hls"] = true;
    parameters["is_rtsp"] = true;
    parameters["ai_preview"] = true;
    parameters["ai_motionDetect"] = true;
    parameters["ai_motion_Animal"] = readBool(payload, "AI_ANIMAL");
    parameters["ai_motion_Person"] = readBool(payload, "AI_PERSON");
    parameters["ai_motion_Vehicle"] = readBool(payload, "AI_VEHICLE");
    parameters["ai_faceRecognition"] = readBool(payload, "AI_FACE");
    parameters["ai_sound_cry"] = readBool(payload, "AI_CRY");
    parameters["ai_sound_bark"] = readBool(payload, "AI_BARK");
    parameters["ai_sound_siren"] = readBool(payload, "AI_SIREN");
    parameters["ai_sound_other"] = readBool(payload, "AI_OTHER_SOUND");
    // These four are fixed for each camera added here; the page's own choices enter through the AI
    // switches above and the modes below.
    parameters["sound_detect"] = 1;
    parameters["motion_detect"] = 1;
    parameters["is_live"] = 1;
    parameters["has_audio"] = 1;
    parameters["notification"] = modeOf(
        payload, 3, {{"PUSH_NONE", 0}, {"PUSH_MOTION", 1}, {"PUSH_SOUND", 2}, {"PUSH_MOTION_SOUND", 3}});
    parameters["alarm_mode"] = modeOf(
        payload, 3, {{"ALARM_NONE", 0}, {"ALARM_MOTION", 1}, {"ALARM_SOUND", 2}, {"ALARM_MOTION_SOUND", 3}});
    parameters["sensor_type"] = modeOf(payload, 0, {{"OUTDOOR", 0}, {"INDOOR", 1}});
    parameters["video_protocol"] = "rtsp";
    parameters["cameraIP"] = readString(payload, "ip");
    parameters["cameraPort"] = chosen->videoPort;
    parameters["video_url"] = chosen->videoPath;
    parameters["snapshot_url"] = chosen->snapshotPath;
    parameters["snapshot_port"] = chosen->snapshotPort;
    parameters["video_width"] = chosen->width;
    parameters["video_height"] = chosen->height;
    parameters["uuid"] = readString(payload, "uuid");
    parameters["brand"] = readString(payload, "brand");
    parameters["hardware"] = readString(payload, "model");
    parameters["identity"] = readString(payload, "identity");
    parameters["event"] = readString(payload, "event");
    parameters["video_save_local"] = 1;
    const int hasPrivateIp = readInt(payload, "hasPrivateIp");
    parameters["hasPrivateIp"] = hasPrivateIp;
    // Left out entirely when the flag is 0, so a reader must check hasPrivateIp before looking for
    // privateIp.
    if (hasPrivateIp != 0) parameters["privateIp"] = readString(payload, "privateIp");
    MYJson::Value streamArray(MYJson::arrayValue);
    // Lists each stream in the page's order, the chosen one included and not marked; ports are
    // given only for the chosen one, above.
    for (const StreamEntry& stream : streams) {
        MYJson::Value entry(MYJson::objectValue);
        entry["width"] = stream.width;
        entry["height"] = stream.height;
        entry["videoPath"] = stream.videoPath;
        entry["snapshotPath"] = stream.snapshotPath;
        streamArray.append(entry);
    }
    parameters["streams"] = streamArray;

    MYJson::Value record(MYJson::objectValue);
    record["name"] = readString(payload, "name");
    record["mac_address"] = readString(payload, "mac");
    record["username"] = readString(payload, "username");
    record["password"] = readString(payload, "password");
    record["hub_id"] = hub.iHubId;
    record["type"] = 2;
    record["ip_address"] = readString(payload, "ip");
    record["rtsp_port"] = chosen->videoPort;
    record["http_port"] = readString(payload, "port");
    // Serialized last, once `parameters` is complete; a member added to it after this line would
    // not reach the cloud.
    record["parameters"] = jsonToString(parameters);

    // Runs before the frame is sent, so the event is counted even when the link refuses the frame.
    Java_google_analytics(2);
    // A refused frame is lost; the page's addition ends by its time-out.
    AccountData::cloudLink()->sendFrame(FRAME_CMD_CAMERA_ADD, FRAME_CMD_REQ, jsonToString(record), FRAME_ENCRYPT_AES,
                                        FRAME_DEST_SERVER, true);
    // Means that a stream was found and the frame was handed to the link, not that the cloud
    // accepted the camera.
    return true;
}
