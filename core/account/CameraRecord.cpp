/*
 * Turns a cloud camera object into a record by walking two tables that pair a JSON key with a
 * pointer to member, one for texts and one for signed integers. The id is read on its own, and the
 * live flag comes last because it is derived from a text the first table fills.
 */
#include "core/account/CameraRecord.h"

#include <cstdint>

#include "core/foundation/JsonRead.h"

namespace CameraRecord {
namespace {

struct TextField {
    const char* key;
    std::string strTag_Camera_Info::*member;
};

struct IntField {
    const char* key;
    int32_t strTag_Camera_Info::*member;
};

constexpr TextField kTextFields[] = {
    {"name", &strTag_Camera_Info::strName},
    {"username", &strTag_Camera_Info::strUserName},
    {"password", &strTag_Camera_Info::strPassword},
    {"mac_address", &strTag_Camera_Info::strMacAddress},
    {"ip_address", &strTag_Camera_Info::strIpAddress},
    {"parameters", &strTag_Camera_Info::strParameters},
    {"date_created", &strTag_Camera_Info::strDateCreated},
    {"date_updated", &strTag_Camera_Info::strDateUpdated},
};

// Rows must point at int32_t members; iCameraId is uint32_t, so read() handles it separately.
constexpr IntField kIntFields[] = {
    {"camera_handler_id", &strTag_Camera_Info::iCameraHandlerId},
    {"type", &strTag_Camera_Info::iType},
    {"http_port", &strTag_Camera_Info::iHttpPort},
    {"rtsp_port", &strTag_Camera_Info::iRtspPort},
    {"addr_id", &strTag_Camera_Info::iAddrId},
    {"hub_id", &strTag_Camera_Info::iHubId},
};

}  // namespace

void read(const MYJson::Value& object, strTag_Camera_Info& record) {
    record.iCameraId = JsonRead::readUInt(object, "id");
    for (const TextField& field : kTextFields) record.*field.member = JsonRead::readString(object, field.key);
    for (const IntField& field : kIntFields) record.*field.member = JsonRead::readInt(object, field.key);
    // Must follow the text loop: it parses the strParameters stored there, so a record being
    // refilled would otherwise keep the previous settings' live state.
    record.bIsLive = isLive(record.strParameters);
}

strTag_Camera_Info fromJson(const MYJson::Value& object) {
    strTag_Camera_Info record;
    read(object, record);
    return record;
}

bool isLive(const std::string& parameters) { return isLive(jsonFromString(parameters)); }

// Compares with exactly 1, so an "is_live" of 2 counts as off.
bool isLive(const MYJson::Value& parameters) { return JsonRead::readInt(parameters, "is_live") == 1; }

}  // namespace CameraRecord
