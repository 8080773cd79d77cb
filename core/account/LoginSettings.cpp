/*
 * Spreads one login reply over the account, the settings store and the cloud link. The reply is
 * parsed once, and each section in it is applied by its own helper only when it has the expected
 * JSON type, so a reply that lacks a section leaves that section's settings alone. Inside a
 * section the rules differ: some keys are skipped when missing, some fall back to a table value
 * and others are stored as empty or 0. The siren decision comes last because it reads the account
 * after the sections have been applied.
 */
#include "core/account/LoginSettings.h"

#include <cstdint>
#include <vector>

#include "core/account/AccountData.h"
#include "core/account/GlobalLock.h"
#include "core/account/HubData.h"
#include "core/account/SignInPort.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/KZBUtils.h"
#include "core/foundation/Log.h"
#include "core/foundation/UserDefault.h"

namespace {
using JsonRead::hasMember;
using JsonRead::member;
using JsonRead::readInt;
using JsonRead::readString;

// The detector tuning properties of "camera_parameters", in the order they are applied,
// with the value a missing key gives.
struct CameraParameter {
    // The member name looked up in "camera_parameters"; a misspelt one would silently give the
    // fallback at every login.
    const char* key;
    // A pointer to the account's setter, which lets one loop serve the whole table.
    void (AccountData::*set)(uint16_t);
    // Wider than the setter's argument and cast when applied, so a new entry must lie between 0
    // and 65535.
    int32_t fallback;
};
const CameraParameter kCameraParameters[] = {
    {"motion_check_nums", &AccountData::setMotionCheckNums, 0},
    {"motion_event_interval_time", &AccountData::setMotionEventIntervalTime, 120},
    {"people_event_interval_time", &AccountData::setPeopleEventIntervalTime, 120},
    {"sound_event_interval_time", &AccountData::setSoundEventIntervalTime, 120},
    {"motion_check_interval_time", &AccountData::setMotionCheckIntervalTime, 5},
    {"ai_motion_check_interval_time", &AccountData::setAiMotionCheckIntervalTime, 600},
    {"ai_check_time", &AccountData::setAiCheckTime, 3},
    {"ai_check_timeout", &AccountData::setAiCheckTimeout, 3},
    {"ai_check_timeC", &AccountData::setAiCheckTimeC, 60},
    {"ai_check_numsC", &AccountData::setAiCheckNumsC, 30},
    {"motion_push_interval_time", &AccountData::setMotionPushIntervalTime, 600},
    {"sound_push_interval_time", &AccountData::setSoundPushIntervalTime, 600},
    {"g_maxfaceintervel", &AccountData::setMaxFaceInterval, 600},
    {"g_minmotionspan", &AccountData::setMinMotionSpan, 2000},
    {"g_maxmotiontime", &AccountData::setMaxMotionTime, 2000},
    {"g_motioncontinue", &AccountData::setMotionContinue, 500},
    {"g_minmotionblocks", &AccountData::setMinMotionBlocks, 2},
    {"g_minmotionsize", &AccountData::setMinMotionSize, 2},
    {"g_minmove", &AccountData::setMinMove, 3},
    {"g_minregion", &AccountData::setMinRegion, 3},
    {"g_minlightsize", &AccountData::setMinLightSize, 40},
    {"g_resettime", &AccountData::setResetTime, 2000},
    {"g_maxmove", &AccountData::setMaxMove, 20},
    {"g_minwidth", &AccountData::setMinWidth, 1},
    {"g_minheight", &AccountData::setMinHeight, 1},
    {"g_contours_max", &AccountData::setContoursMax, 10},
    {"g_qthreshold", &AccountData::setQThreshold, 1},
    {"g_faceminimotion", &AccountData::setFaceMiniMotion, 5000},
};

// The six settings of one Lambda function, in the order they are set.
struct FunctionSetters {
    // All six members have the same type, so two setters swapped in an initialiser below would
    // still compile and store values under the wrong setting.
    void (AccountData::*region)(const std::string&);
    void (AccountData::*name)(const std::string&);
    void (AccountData::*qualifier)(const std::string&);
    void (AccountData::*uri)(const std::string&);
    void (AccountData::*protocol)(const std::string&);
    void (AccountData::*host)(const std::string&);
};
constexpr FunctionSetters kDetectObject = {
    &AccountData::setDetectObjectRegion, &AccountData::setDetectObjectFunctionName,
    &AccountData::setDetectObjectQualifier, &AccountData::setDetectObjectUri,
    &AccountData::setDetectObjectProtocol, &AccountData::setDetectObjectHost};
constexpr FunctionSetters kFaceRecognition = {
    &AccountData::setFaceRecognitionRegion, &AccountData::setFaceRecognitionFunctionName,
    &AccountData::setFaceRecognitionQualifier, &AccountData::setFaceRecognitionUri,
    &AccountData::setFaceRecognitionProtocol, &AccountData::setFaceRecognitionHost};

// Only "recording_type" is guarded by hasMember; the other members are read leniently, so one
// missing from "accountInfo" overwrites the stored value with an empty text or 0.
void applyAccountInfo(const MYJson::Value& info, AccountData& account) {
    account.setAccountId(readInt(info, "id"));
    account.setAccountName(readString(info, "name"));
    account.setDateCreated(readString(info, "date_created"));
    account.setDateUpdated(readString(info, "date_updated"));
    // The key arrives as hexadecimal text and is converted before it is stored; readers of the
    // property do not get the text from the reply.
    account.setServerKey(KZBUtils::HexStringtoString(readString(info, "server_key")));
    account.setFtpPassword(readString(info, "ftp_password"));
    if (hasMember(info, "recording_type")) {
        const std::string type = readString(info, "recording_type");
        // A type other than these three matches no branch and leaves the recording type as it was.
        if (type == "s3_remote") account.setRecordingType(RecordingType::s3_remote);
        else if (type == "s3_local") account.setRecordingType(RecordingType::s3_local);
        else if (type == "b2") account.setRecordingType(RecordingType::b2);
    }
    const std::string timezone = readString(info, "timezone");
    // The setter is called only for a different zone, so a repeated login with the same one does
    // not run it again.
    if (timezone != account.getTimezone()) account.setTimezone(timezone);
}

// Each key is applied on its own and a missing one leaves the present setting. The division is on
// integers and drops the remainder: 45500 becomes 45 seconds.
void applyConfigInfo(const MYJson::Value& config, SignInPort& port) {
    // Milliseconds in the reply, whole seconds on the link.
    if (hasMember(config, "heartBeatTimeoutV2")) port.setHeartBeatTimeout(readInt(config, "heartBeatTimeoutV2") / 1000);
    if (hasMember(config, "socketTimeoutV2")) port.setSocketTimeout(readInt(config, "socketTimeoutV2") / 1000);
    if (hasMember(config, "heartBeatResTimeoutV2")) {
        port.setHeartBeatResTimeout(readInt(config, "heartBeatResTimeoutV2") / 1000);
    }
    // A count and not a time, so it is passed on undivided.
    if (hasMember(config, "heartBeatTryCountV2")) port.setHeartBeatTryCount(readInt(config, "heartBeatTryCountV2"));
    // The watchdog thread reads the limits: written and read under cc_global_mutex.
    if (hasMember(config, "main_thread_block_limit_secs")) {
        lockedWrite(g_main_thread_block_limit_secs, readInt(config, "main_thread_block_limit_secs"));
        log("g_main_thread_block_limit_secs %i, server set", lockedRead(g_main_thread_block_limit_secs));
    } else {
        // Nothing is written here: the limit in force stays, which after an earlier reply that had
        // the key is that reply's value.
        log("g_main_thread_block_limit_secs %i, default", lockedRead(g_main_thread_block_limit_secs));
    }
    if (hasMember(config, "update_thread_block_limit_secs")) {
        lockedWrite(g_update_thread_block_limit_secs, readInt(config, "update_thread_block_limit_secs"));
    }
    if (hasMember(config, "recv_thread_block_limit_secs")) {
        lockedWrite(g_recv_thread_block_limit_secs, readInt(config, "recv_thread_block_limit_secs"));
    }
}

// Keeps the order of the reply; an empty array gives an empty list, which then replaces the
// account's plans.
std::vector<strTag_Plan_Info> planListOf(const MYJson::Value& list) {
    std::vector<strTag_Plan_Info> plans;
    for (const MYJson::Value& element : list) plans.push_back(AccountLists::planInfoFromJson(element));
    return plans;
}

void applyModeInfo(const MYJson::Value& mode, AccountData& account) {
    const MYJson::Value& parameters = member(mode, "camera_parameters");
    // The object as a whole decides: without it no tuning value changes, but once it is there
    // every property in the table is set. An empty object therefore puts all of them back to their
    // fallbacks.
    if (parameters.isObject()) {
        for (const CameraParameter& p : kCameraParameters) {
            // With "ai_check_time":5 the setter gets 5; without the key it gets the table's 3. The
            // cast below keeps the low 16 bits, so 65537 would arrive as 1.
            const int32_t value = hasMember(parameters, p.key) ? readInt(parameters, p.key) : p.fallback;
            (account.*p.set)(static_cast<uint16_t>(value));
        }
    }
    // The enclosing object is passed on, not "cameraInfo" itself. The hub call below does the
    // same, which suits HubData::setHubInfo, as that looks for a "hubInfo" member in its text.
    if (member(mode, "cameraInfo").isObject()) account.setCameraData(jsonToString(mode));
    if (member(mode, "hubInfo").isObject()) {
        log("setHubInfo");
        account.setHubInfo(jsonToString(mode));
    }
}
}  // namespace

bool LoginSettings::apply(const std::string& text, AccountData& account, SignInPort& port) {
    const MYJson::Value reply = jsonFromString(text);
    // Has to stay ahead of the first write, so that a reply that cannot be read leaves the earlier
    // login's settings untouched.
    if (!reply.isObject()) return false;
    UserDefault* store = UserDefault::getInstance();

    account.setSocketId(readString(reply, "socketId"));
    account.setCurMode(readInt(reply, "mode"));
    // Written on every accepted reply: one without a "token" stores an empty text over the old
    // token.
    store->setStringForKey("Token", readString(reply, "token"));
    store->setIntegerForKey("UserId", readInt(reply, "userId"));
    store->flush();
    account.setUserId(readInt(reply, "userId"));

    if (member(reply, "accountInfo").isObject()) applyAccountInfo(member(reply, "accountInfo"), account);
    if (member(reply, "configInfo").isObject()) applyConfigInfo(member(reply, "configInfo"), port);
    if (member(reply, "planList").isArray()) account.getLists().setPlanInfos(planListOf(member(reply, "planList")));
    // The key is spelt this way in the reply; changing the spelling here would make the section go
    // unread.
    if (member(reply, "labmdaInfo").isObject()) setLambdaData(member(reply, "labmdaInfo"), account);
    if (member(reply, "ice_servers").isArray()) account.setIceServers(jsonToString(member(reply, "ice_servers")));
    if (member(reply, "userInfo").isObject()) {
        account.setAuthKey(readString(member(reply, "userInfo"), "auth_key"));
        // The account takes the token from the store, where it was put above, and only when the
        // reply has "userInfo".
        account.setToken(store->getStringForKey("Token"));
    }
    // "status" is a string holding JSON, hence the second parse. Without a panel "arm_status"
    // reads as 0 and the siren branch below is not taken.
    const MYJson::Value panel = jsonFromString(readString(member(reply, "panel"), "status"));
    ::setAccountId(KZBUtils::itoa(account.getAccountId()));

    // Stays ahead of the siren check, since a hub record in it can change the siren setting that
    // the check reads. The value may be of any type, because applyModeInfo tests the members it
    // uses.
    if (hasMember(reply, "modeInfo")) applyModeInfo(member(reply, "modeInfo"), account);

    // The panel's alarm has gone off: sound the siren once, if it is on.
    if (readInt(panel, "arm_status") == 9 && account.getHubData()->getSirenStatus() && !account.getIsAlarm()) {
        // Marks the alarm as sounding, so that another login reply with the same panel state does
        // not start the sound again.
        account.setIsAlarm(true);
        port.playAudioByName("warning.aac", 45, 0, 180);
    }
    return true;
}

// Joins two arrays by id. An action {"action":"detect_object","function_id":7} selects the entry
// of "functions" whose "id" is 7, and that entry's six texts go to the detect-object setters. The
// order of the two arrays does not matter unless an action name or an id occurs twice.
void LoginSettings::setLambdaData(const MYJson::Value& lambda, AccountData& account) {
    account.setLambdaAccessKeyId(readString(lambda, "aws_lambda_accessKeyId"));
    account.setLambdaSecretAccessKey(readString(lambda, "aws_lambda_secretAccessKey"));
    const MYJson::Value& actions = member(lambda, "actions");
    const MYJson::Value& functions = member(lambda, "functions");
    if (actions.isArray()) {
        for (const MYJson::Value& action : actions) {
            const std::string name = readString(action, "action");
            // Other action names give a null pointer and are skipped, so the service can list
            // actions this code does not know.
            const FunctionSetters* setters = name == "detect_object"      ? &kDetectObject
                                             : name == "face_recognition" ? &kFaceRecognition
                                                                          : nullptr;
            if (!setters) continue;
            const int32_t id = readInt(action, "function_id");
            if (!functions.isArray()) continue;
            for (const MYJson::Value& function : functions) {
                // The loop goes on after a match, so a later function with the same id overwrites
                // all six settings, with empty texts for members it lacks.
                if (readInt(function, "id") != id) continue;
                (account.*setters->region)(readString(function, "region"));
                (account.*setters->name)(readString(function, "function_name"));
                (account.*setters->qualifier)(readString(function, "qualifier"));
                (account.*setters->uri)(readString(function, "uri"));
                (account.*setters->protocol)(readString(function, "protocol"));
                (account.*setters->host)(readString(function, "host"));
            }
        }
    }
    // Set whether or not the arrays were usable; a missing code empties the stored one, as with
    // the two keys at the top.
    account.setLambdaAuthCode(readString(lambda, "auth_code"));
}
