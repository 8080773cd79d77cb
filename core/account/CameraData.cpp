/*
 * Keeps the hub camera in two forms: a record with separate switch members, which the getters
 * read, and a JSON description, from which the camera edits sent to the cloud are built. A load or
 * a cloud edit parses the incoming text, fills in defaults and replaces both forms through store.
 * The save methods parse the stored description, change a few settings and send it. They hold
 * m_mutexWrite from reading to sending, so two writers cannot undo each other's change; it is
 * recursive because some call others. GlobalLock covers only the member accesses and is released
 * here before a frame goes out.
 */
#include "core/account/CameraData.h"

#include <array>
#include <utility>

#include "core/account/AccountData.h"
#include "core/account/GlobalLock.h"
#include "core/account/SignInPort.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/PelFile.h"

namespace {

using JsonValue = MYJson::Value;

// The login a load gives a camera whose password the cloud left empty.
constexpr char kDefaultUserName[] = "jlnrmqutq";
// A load always advertises the hub's own web port.
constexpr int kHubHttpPort = 8088;

// The detection switches in the order of their members, with the value an absent key gets.
constexpr std::array<std::pair<const char*, bool>, 6> kAiSwitches = {{{"ai_motionDetect", true},
                                                                     {"ai_staticDetect", false},
                                                                     {"ai_motion_Person", true},
                                                                     {"ai_motion_Vehicle", true},
                                                                     {"ai_motion_Animal", true},
                                                                     {"ai_faceRecognition", true}}};

// The member `key` of an object, added as null when absent: the cloud keeps seeing every
// key the hub reads, as it always has. `object` must be an object.
JsonValue& touch(JsonValue& object, const char* key) { return object[key]; }

// Asks without adding the key. It has to run before touch or a plain index, after which an absent
// key would be present as null.
bool has(const JsonValue& object, const char* key) { return JsonRead::hasMember(object, key); }

// The object a JSON text holds, or an empty object.
JsonValue objectFrom(const std::string& text) {
    // The settings are indexed by key afterwards, which needs an object, so an array or a number
    // also ends as {}.
    JsonValue value = jsonFromString(text);
    return value.isObject() ? value : JsonValue(MYJson::objectValue);
}

// What a load and an edit read alike from the settings object, writing the defaults of
// absent keys into it.
struct Switches {
    // Same order as kAiSwitches; store assigns the members by these positions.
    std::array<bool, kAiSwitches.size()> ai{};
    bool e2eeStorage = false;
    bool hlsOff = false;
};

// Changes both arguments: the record gets the parsed switches, the settings get the missing keys.
// The caller must therefore turn the settings back into text afterwards, or the defaults are lost.
Switches readSwitches(JsonValue& parameters, strTag_Camera_Info& record) {
    Switches out;
    // An absent is_live means off and is added as null, while an absent motion_detect or
    // sound_detect means on and is not added. When present, only 1 is on.
    record.bIsLive = JsonRead::readInt(touch(parameters, "is_live")) == 1;
    record.bIsMotionDetect = !has(parameters, "motion_detect") || JsonRead::readInt(parameters, "motion_detect") == 1;
    record.bIsSoundDetect = !has(parameters, "sound_detect") || JsonRead::readInt(parameters, "sound_detect") == 1;
    for (const char* key : {"notification", "alarm_mode"}) {
        // Absent or 4 becomes 1; another value, such as 2, stays.
        if (!has(parameters, key) || JsonRead::readInt(parameters, key) == 4) parameters[key] = 1;
    }
    for (size_t i = 0; i < kAiSwitches.size(); ++i) {
        const auto& [key, fallback] = kAiSwitches[i];
        // The default goes into the settings first and is read back from there, so the text and
        // the member agree.
        if (!has(parameters, key)) parameters[key] = fallback;
        out.ai[i] = JsonRead::readBool(parameters, key);
    }
    for (const char* key : {"is_rtsp", "is_hls"}) {
        if (!has(parameters, key)) parameters[key] = true;
    }
    record.bIsRtsp = JsonRead::readBool(parameters, "is_rtsp");
    record.bIsHls = JsonRead::readBool(parameters, "is_hls");
    // Only reported, so that reading the settings stops nothing by itself; the load and the edit
    // act on it.
    out.hlsOff = !record.bIsHls;
    out.e2eeStorage = JsonRead::readBool(touch(parameters, "e2ee_storage"));
    return out;
}

bool notZero(const JsonValue& value) { return JsonRead::readInt64(value) != 0; }

}  // namespace

CameraData::CameraData(AccountData* account) : m_pAccount(account) {}

// The singleton is looked up at the time of use, so building a camera without an account does not
// touch it.
AccountData& CameraData::account() { return m_pAccount ? *m_pAccount : *AccountData::getInstance(); }

// Resets only the id, the password and three stream flags; the stored description stays. With the
// id at 0, the saves that test it send nothing.
bool CameraData::init() {
    GlobalLock lock;
    m_stCamera_Info.iCameraId = 0;
    m_cameraIdMirror = 0;
    m_stCamera_Info.strPassword.clear();
    m_stCamera_Info.bIsLive = false;
    m_stCamera_Info.bIsRtsp = false;
    m_stCamera_Info.bIsHls = false;
    return true;
}

std::string CameraData::getOverrideInfo() { return lockedRead(m_strOverrideInfo); }
void CameraData::setOverrideInfo(const std::string& text) { lockedWrite(m_strOverrideInfo, text); }
bool CameraData::getIsGoogleDrive() { return lockedRead(m_bIsGoogleDrive); }
void CameraData::setIsGoogleDrive(bool value) { lockedWrite(m_bIsGoogleDrive, value); }
bool CameraData::getAiMotionDetect() { return lockedRead(m_bAiMotionDetect); }
void CameraData::setAiMotionDetect(bool value) { lockedWrite(m_bAiMotionDetect, value); }
bool CameraData::getAiStaticDetect() { return lockedRead(m_bAiStaticDetect); }
void CameraData::setAiStaticDetect(bool value) { lockedWrite(m_bAiStaticDetect, value); }
bool CameraData::getAiMotionPerson() { return lockedRead(m_bAiMotionPerson); }
void CameraData::setAiMotionPerson(bool value) { lockedWrite(m_bAiMotionPerson, value); }
bool CameraData::getAiMotionVehicle() { return lockedRead(m_bAiMotionVehicle); }
void CameraData::setAiMotionVehicle(bool value) { lockedWrite(m_bAiMotionVehicle, value); }
bool CameraData::getAiMotionAnimal() { return lockedRead(m_bAiMotionAnimal); }
void CameraData::setAiMotionAnimal(bool value) { lockedWrite(m_bAiMotionAnimal, value); }
bool CameraData::getAiFaceRecognition() { return lockedRead(m_bAiFaceRecognition); }
void CameraData::setAiFaceRecognition(bool value) { lockedWrite(m_bAiFaceRecognition, value); }

strTag_Camera_Info CameraData::getCameraInfo() { return lockedRead(m_stCamera_Info); }

// Replaces the record alone. The description is not rebuilt, so the next save still starts from
// the earlier text. The id mirror changes under the same lock as the id.
void CameraData::setCameraInfo(const strTag_Camera_Info& info) {
    GlobalLock lock;
    m_stCamera_Info = info;
    m_cameraIdMirror = info.iCameraId;
}

std::string CameraData::getCameraData() { return lockedRead(m_strCameraData); }

std::string CameraData::getCameraSize() {
    // One hold covers both the empty test and the access, so the list cannot change between them.
    GlobalLock lock;
    return m_vecCameraVideoSizes.empty() ? std::string() : m_vecCameraVideoSizes.front();
}

int32_t CameraData::getAlertType() {
    // Reads the record's settings text, not the description's.
    return JsonRead::readInt(jsonFromString(getCameraInfo().strParameters), "alarm_mode");
}

bool CameraData::getVideoSaveLocal() { return lockedRead(m_bVideoSaveLocal); }
bool CameraData::getE2eeStorage() { return lockedRead(m_bE2eeStorage); }
uint8_t CameraData::getNtscPal() { return lockedRead(m_iNtscPal); }
int32_t CameraData::getRtspPort() { return lockedRead(m_iRtspPort); }

std::vector<std::string> CameraData::getCameraVideoSizes() { return lockedRead(m_vecCameraVideoSizes); }

void CameraData::setCameraSize(int32_t width, int32_t height) {
    std::vector<std::string> sizes = getCameraVideoSizes();
    // The list is extended, not replaced. On an empty list, 1920 by 1080 gives "1920:1080" and
    // then the three fixed sizes; another resolution gives just those three, so "1280:720" is
    // first.
    if (width == 1920 && height == 1080) sizes.push_back(KZBUtils::itoa(width) + ":" + KZBUtils::itoa(height));
    for (const char* size : {"1280:720", "720:576", "368:288"}) sizes.emplace_back(size);
    lockedWrite(m_vecCameraVideoSizes, std::move(sizes));
}

void CameraData::setVideoStandardFile(const std::string& path) { lockedWrite(m_strVideoStandardFile, path); }
std::string CameraData::getVideoStandardFile() { return lockedRead(m_strVideoStandardFile); }

// ---- The load ----

void CameraData::setCameraInfo(const std::string& text) {
    // The load builds record, switches and description in local copies, stores them together and
    // then sends the result back as a camera edit, which tells the cloud the values filled in
    // here.
    std::lock_guard<std::recursive_mutex> writing(m_mutexWrite);
    const JsonValue reply = jsonFromString(text);
    // A reply without a "cameraInfo" object changes nothing and sends nothing.
    if (!JsonRead::member(reply, "cameraInfo").isObject()) return;
    JsonValue camera = JsonRead::member(reply, "cameraInfo");

    // Starts from the current record, so fields not read below keep their values.
    strTag_Camera_Info record = getCameraInfo();
    record.iCameraId = JsonRead::readUInt(touch(camera, "id"));
    record.strName = JsonRead::readString(touch(camera, "name"));
    record.strUserName = JsonRead::readString(touch(camera, "username"));
    record.strPassword = JsonRead::readString(touch(camera, "password"));
    // Settings that are not a text load as none: every default below is written.
    const JsonValue& parametersText = touch(camera, "parameters");
    record.strParameters = parametersText.isString() ? parametersText.asString() : std::string();
    record.iAddrId = JsonRead::readInt(touch(camera, "addr_id"));
    record.strIpAddress = JsonRead::readString(touch(camera, "ip_address"));
    record.iRtspPort = JsonRead::readInt(touch(camera, "rtsp_port"));
    camera["http_port"] = kHubHttpPort;
    record.iHttpPort = kHubHttpPort;
    record.iHubId = static_cast<int32_t>(JsonRead::readUInt(touch(camera, "hub_id")));

    // The settings are a JSON text inside the camera's JSON. They are unpacked here, changed as an
    // object and packed again just before the store.
    JsonValue parameters = objectFrom(record.strParameters);
    const Switches switches = readSwitches(parameters, record);
    // Not compared with the earlier state: each load with is_hls off asks for the stop.
    if (switches.hlsOff) account().signInPort().stopHls();

    // The board's own file decides here, and the cloud's ntsc_pal is overwritten: exactly "PAL"
    // gives 1, other content gives 2. The file is written by setCameraData.
    const uint8_t ntscPal = Pel::openFileByName(getVideoStandardFile()) == "PAL" ? 1 : 2;
    parameters["ntsc_pal"] = ntscPal;
    parameters["firmware"] = account().getFirmwareVersion();
    parameters["serial_number"] = account().getSerialNumber();
    if (!has(parameters, "video_save_local")) parameters["video_save_local"] = 0;
    const bool videoSaveLocal = notZero(parameters["video_save_local"]);

    // The generated login goes into the record and into the description, so the edit sent at the
    // end carries the login the hub now uses.
    if (record.strPassword.empty()) {
        record.strUserName = kDefaultUserName;
        camera["username"] = record.strUserName;
        record.strPassword = getRandomPassword();
        camera["password"] = record.strPassword;
    }
    // The description carries where the hub is now; the record keeps the cloud's values.
    camera["ip_address"] = account().signInPort().getHostIP();
    // 0 means no port was set on the hub, and the cloud's port stays in the description.
    const int32_t rtspPort = getRtspPort();
    if (rtspPort != 0) camera["rtsp_port"] = rtspPort;
    parameters["peerId"] = static_cast<MYJson::UInt>(account().getPeerId());

    const std::string overrideText = getOverrideInfo();
    if (!overrideText.empty()) {
        // Only the texts change: the record and the switches keep the cloud's values.
        JsonValue overrides = objectFrom(overrideText);
        // A key the override text lacks arrives as null and replaces the cloud's value; this holds
        // for the name and for both loops of settings below.
        camera["name"] = touch(overrides, "name");
        for (const char* key : {"is_live", "has_audio", "video_save_local", "motion_sensitivity", "sound_sensitivity",
                                "motion_detect", "sound_detect", "non_rtsp"}) {
            parameters[key] = touch(overrides, key);
        }
        parameters["alarm_mode"] = 1;
        for (const char* key : {"recording", "sensor_type"}) parameters[key] = touch(overrides, key);
    }
    if (account().getIsRingModel()) parameters["isring"] = "";

    camera["parameters"] = jsonToString(parameters);
    // Must precede the save below, which begins by reading the stored description.
    store(record, switches.ai, videoSaveLocal, switches.e2eeStorage, ntscPal, jsonToString(camera));
    saveCameraInfo(getCameraVideoSizes());
}

void CameraData::saveCameraInfo(const std::vector<std::string>& sizes) {
    std::lock_guard<std::recursive_mutex> writing(m_mutexWrite);
    // Works on a parsed copy; the members change only in the locked block further down.
    Description description = storedDescription();
    JsonValue& parameters = description.parameters;
    JsonValue list(MYJson::arrayValue);
    for (const std::string& size : sizes) list.append(size);
    parameters["cameraVideoSizes"] = list;
    // The presence of video_size decides for video_quality too, and video_framerate below for
    // video_bitrate: settings with a frame rate but no bit rate get no default bit rate.
    if (!has(parameters, "video_size")) {
        // Without sizes the first one is the empty text rather than a guess.
        parameters["video_size"] = sizes.empty() ? std::string() : sizes.front();
        parameters["video_quality"] = 0;
    }
    if (!has(parameters, "video_framerate")) {
        parameters["video_framerate"] = 9;
        parameters["video_bitrate"] = 4;
    }
    const std::string parametersText = jsonToString(parameters);
    description.camera["parameters"] = parametersText;
    const std::string stored = jsonToString(description.camera);
    uint32_t cameraId = 0;
    {
        GlobalLock lock;
        // Brings the record's settings text in line with the description, including the defaults
        // and overrides a load wrote. The parsed switch members are not derived again.
        m_stCamera_Info.strParameters = parametersText;
        m_strCameraData = stored;
        cameraId = m_stCamera_Info.iCameraId;
    }
    // Added after the text was stored, so only the frame carries it; storeAndPush keeps it in the
    // stored text as well.
    description.camera["cameraId"] = static_cast<MYJson::UInt>(cameraId);
    pushFrame(FRAME_CMD_CAMERA_EDIT, jsonToString(description.camera), FRAME_DEST_SERVER);
}

// ---- The cloud's edit ----

void CameraData::setCameraData(const std::string& text) {
    // Takes over the cloud's edit without sending one back. Unlike the load, it uses the cloud's
    // HTTP port and leaves the hub id alone.
    std::lock_guard<std::recursive_mutex> writing(m_mutexWrite);
    JsonValue camera = jsonFromString(text);
    if (!camera.isObject()) return;

    strTag_Camera_Info record = getCameraInfo();
    // "cameraId" counts only when "id" is absent; an "id" of 0 is taken as it is.
    record.iCameraId = has(camera, "id") ? JsonRead::readUInt(camera, "id")
                                         : JsonRead::readUInt(touch(camera, "cameraId"));
    record.strName = JsonRead::readString(touch(camera, "name"));
    record.strUserName = JsonRead::readString(touch(camera, "username"));
    record.strPassword = JsonRead::readString(touch(camera, "password"));
    // Settings of another kind than a text (or null) keep the record's.
    const JsonValue& parametersText = touch(camera, "parameters");
    if (parametersText.isString()) record.strParameters = parametersText.asString();
    // An absent "parameters" was just added as null, so it clears the settings like an explicit
    // null, and the defaults apply.
    if (parametersText.isNull()) record.strParameters.clear();
    record.iAddrId = JsonRead::readInt(touch(camera, "addr_id"));
    record.strIpAddress = JsonRead::readString(touch(camera, "ip_address"));
    record.iRtspPort = JsonRead::readInt(touch(camera, "rtsp_port"));
    record.iHttpPort = JsonRead::readInt(touch(camera, "http_port"));

    JsonValue parameters = objectFrom(record.strParameters);
    const Switches switches = readSwitches(parameters, record);
    // The test must come first, since indexing would add the key. Absent means off and, unlike in
    // the load, is not written.
    const bool videoSaveLocal = has(parameters, "video_save_local") && notZero(parameters["video_save_local"]);
    if (switches.hlsOff) account().signInPort().stopHls();

    // Only the low byte counts: 1 and 257 both give 1 and write "PAL", other results write "NTSC".
    // The next load reads this file back.
    const auto ntscPal = static_cast<uint8_t>(JsonRead::readInt(touch(parameters, "ntsc_pal")) & 0xFF);
    // A board without the folder keeps no standard; the member still takes the edit's.
    Pel::writeFileByName(getVideoStandardFile(), ntscPal == 1 ? "PAL" : "NTSC");

    camera["parameters"] = jsonToString(parameters);
    // The record keeps the settings text as received or retained, while the description holds the
    // one completed with defaults.
    store(record, switches.ai, videoSaveLocal, switches.e2eeStorage, ntscPal, jsonToString(camera));
}

void CameraData::store(const strTag_Camera_Info& record, const std::array<bool, 6>& ai, bool videoSaveLocal,
                       bool e2eeStorage, uint8_t ntscPal, const std::string& description) {
    // One hold for the whole set, so a reader that takes the lock cannot meet a new record beside
    // old switches.
    GlobalLock lock;
    m_stCamera_Info = record;
    m_cameraIdMirror = record.iCameraId;
    // The positions follow kAiSwitches; a switch inserted there in the middle would shift every
    // later member.
    m_bAiMotionDetect = ai[0];
    m_bAiStaticDetect = ai[1];
    m_bAiMotionPerson = ai[2];
    m_bAiMotionVehicle = ai[3];
    m_bAiMotionAnimal = ai[4];
    m_bAiFaceRecognition = ai[5];
    m_bVideoSaveLocal = videoSaveLocal;
    m_bE2eeStorage = e2eeStorage;
    m_iNtscPal = ntscPal;
    m_strCameraData = description;
}

// ---- The pushes ----

CameraData::Description CameraData::storedDescription() {
    // A missing or unreadable text gives two empty objects, so a save made before the first load
    // sends only the keys it sets itself.
    Description description;
    description.camera = objectFrom(getCameraData());
    description.parameters = objectFrom(JsonRead::readString(description.camera, "parameters"));
    return description;
}

// Expects the caller to hold m_mutexWrite since it read the description. The stored text and the
// sent payload are the same, "cameraId" included. recordParameters decides whether the record's
// settings text follows.
void CameraData::storeAndPush(Description& description, uint32_t cameraId, bool recordParameters) {
    const std::string parametersText = jsonToString(description.parameters);
    description.camera["parameters"] = parametersText;
    description.camera["cameraId"] = static_cast<MYJson::UInt>(cameraId);
    const std::string payload = jsonToString(description.camera);
    {
        GlobalLock lock;
        if (recordParameters) m_stCamera_Info.strParameters = parametersText;
        m_strCameraData = payload;
    }
    pushFrame(FRAME_CMD_CAMERA_EDIT, payload, FRAME_DEST_SERVER);
}

void CameraData::pushFrame(uint8_t cmd, const std::string& payload, uint32_t dest) {
    account().signInPort().sendFrame(cmd, FRAME_CMD_REQ, payload, FRAME_ENCRYPT_AES, dest, true);
}

// Sends the stored description again with the current id and changes no member.
void CameraData::saveCameraInfo() {
    std::lock_guard<std::recursive_mutex> writing(m_mutexWrite);
    const uint32_t cameraId = getCameraInfo().iCameraId;
    if (cameraId == 0) return;
    JsonValue camera;
    // Parsed directly rather than through objectFrom, so that an unreadable text sends nothing
    // instead of a nearly empty camera.
    if (!jsonParse(getCameraData(), camera) || !camera.isObject()) return;
    camera["cameraId"] = static_cast<MYJson::UInt>(cameraId);
    pushFrame(FRAME_CMD_CAMERA_EDIT, jsonToString(camera), FRAME_DEST_SERVER);
}

void CameraData::saveCameraInfo(bool e2eeStorage) {
    std::lock_guard<std::recursive_mutex> writing(m_mutexWrite);
    const uint32_t cameraId = getCameraInfo().iCameraId;
    // Leaves before the flag is set, which is how switchToE2eeStorage notices that nothing was
    // switched.
    if (cameraId == 0) return;
    Description description = storedDescription();
    description.parameters["e2ee_storage"] = e2eeStorage;
    // Switching on also sets the recording type, 1 or 0 by the account's check; switching off
    // leaves the earlier type in place.
    if (e2eeStorage) description.parameters["recording_type"] = account().checkE2EERecordingType() ? 1 : 0;
    // getE2eeStorage reads this member, not the settings text, so both have to change.
    lockedWrite(m_bE2eeStorage, e2eeStorage);
    storeAndPush(description, cameraId, true);
}

// True only when this call did the switch: false when it was on already or when the camera id is
// still 0. The lock spans test and save, so of two callers at once only one gets true.
bool CameraData::switchToE2eeStorage() {
    std::lock_guard<std::recursive_mutex> writing(m_mutexWrite);
    if (getE2eeStorage()) return false;
    saveCameraInfo(true);
    return getE2eeStorage();
}

// The argument only selects this overload; the save refreshes the peer id in the settings.
void CameraData::saveCameraInfo(unsigned /*unused*/) {
    std::lock_guard<std::recursive_mutex> writing(m_mutexWrite);
    const uint32_t cameraId = getCameraInfo().iCameraId;
    if (cameraId == 0) return;
    Description description = storedDescription();
    description.parameters["peerId"] = static_cast<MYJson::UInt>(account().getPeerId());
    storeAndPush(description, cameraId, true);
}

void CameraData::saverecordingType() {
    std::lock_guard<std::recursive_mutex> writing(m_mutexWrite);
    const uint32_t cameraId = getCameraInfo().iCameraId;
    if (cameraId == 0) return;
    Description description = storedDescription();
    // A recording type already present, whatever its value, ends the call without a frame.
    if (has(description.parameters, "recording_type")) return;
    description.parameters["recording_type"] = 1;
    storeAndPush(description, cameraId, true);
}

// Overwrites both settings even when they are set, and sends with the current id without testing
// it for 0.
void CameraData::saveBydefaultInfo() {
    std::lock_guard<std::recursive_mutex> writing(m_mutexWrite);
    Description description = storedDescription();
    description.parameters["notification"] = 1;
    description.parameters["alarm_mode"] = 1;
    storeAndPush(description, getCameraInfo().iCameraId, true);
}

void CameraData::editCameraOnOff(bool on) {
    std::lock_guard<std::recursive_mutex> writing(m_mutexWrite);
    const uint32_t cameraId = getCameraInfo().iCameraId;
    if (cameraId == 0) return;
    // Only the member is updated; the text built below goes out but does not replace the stored
    // description.
    lockedWrite(m_stCamera_Info.bIsLive, on);
    Description description = storedDescription();
    // Written as a number because readSwitches takes is_live as on only when it reads as 1.
    description.parameters["is_live"] = on ? 1 : 0;
    description.camera["parameters"] = jsonToString(description.parameters);
    description.camera["cameraId"] = static_cast<MYJson::UInt>(cameraId);
    const std::string payload = jsonToString(description.camera);
    // The same payload goes out twice, as a camera edit to the server and as a live state to its
    // own destination.
    pushFrame(FRAME_CMD_CAMERA_EDIT, payload, FRAME_DEST_SERVER);
    pushFrame(FRAME_CMD_CAMERA_LIVE_STATE, payload, FRAME_DEST_LIVE_STATE);
}

void CameraData::setRtspPort(int32_t port) {
    std::lock_guard<std::recursive_mutex> writing(m_mutexWrite);
    // Kept apart from the record: a later load puts this port, unless it is 0, into the
    // description in place of the cloud's.
    lockedWrite(m_iRtspPort, port);
    JsonValue camera = objectFrom(getCameraData());
    // Changes a parsed copy for this frame only; the settings inside it stay packed as text and
    // the stored description is untouched.
    camera["rtsp_port"] = port;
    camera["cameraId"] = static_cast<MYJson::UInt>(getCameraInfo().iCameraId);
    pushFrame(FRAME_CMD_CAMERA_EDIT, jsonToString(camera), FRAME_DEST_SERVER);
}
