#pragma once

#include <string>

#include "core/account/CameraInfo.h"
#include "core/foundation/JsonText.h"

// The one reading of a camera object as the cloud service sends it (the account's camera
// lists and the hub camera alike), through a table of its keys. Pure functions of their
// arguments; thread-safe.
namespace CameraRecord {

// Fills from `object` every member the cloud names ("id", "camera_handler_id", "type",
// "name", "username", "password", "mac_address", "ip_address", "http_port", "rtsp_port",
// "parameters", "date_created", "date_updated", "addr_id", "hub_id"; a missing key reads
// as 0 or "") and the live flag from the parameters text; keeps the other members.
void read(const MYJson::Value& object, strTag_Camera_Info& record);

// A record read from `object` onto a default one.
strTag_Camera_Info fromJson(const MYJson::Value& object);

// Whether a camera's settings switch it on: their "is_live", read as an integer, is 1. A
// text that does not parse, or holds no "is_live", is off.
bool isLive(const std::string& parameters);
bool isLive(const MYJson::Value& parameters);

}  // namespace CameraRecord
